#include "audio/SoundFile.h"

#include "foundation/StringUtil.h"

namespace zkaudio {

FileHandle openSoundFile(const char* path)
{
    return FileHandle(zk::engine::openFile(path, "rb"));
}

}  // namespace zkaudio
