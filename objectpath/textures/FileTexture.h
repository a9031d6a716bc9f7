#pragma once

#include "foundation/Mutex.h"
#include "objectpath/textures/FileTextureLoader.h"
#include "objectpath/textures/Texture.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A texture read from a local file: a loader chosen by the file's ending
// decodes it (loadFile, loader thread), then uploadTexture turns the pixels
// into one device texture (a mip chain) or one per frame of a vertical strip
// of square frames (at most texturelimits::kMaxStripFrames), shown in turn
// every 200 ms.
class CFileTexture : public zk::engine::Texture {
public:
    // The device textures shown now; one block, swapped atomically.
    struct Frames {
        std::vector<zkdeviceinterface::Texture*> textures;
    };
    static Frames* createFrames(unsigned count);
    // Releases every device texture of the block and frees it. Render thread.
    static void deleteFrames(Frames* frames);

    static constexpr unsigned kFrameMilliseconds = 200;

    CFileTexture();
    explicit CFileTexture(std::string fileName);
    ~CFileTexture() override;

    // Decodes the file into a new loader; never touches the device. Loader
    // thread. A loader still waiting for its upload is replaced.
    void loadFile(const std::string& path);
    // Puts a decoded loader into the slot (what loadFile does after
    // decoding); strip: split its image into square frames. Any thread.
    void putLoader(std::unique_ptr<CFileTextureLoader> loader, bool strip);
    // Turns the waiting loader into device textures. Render thread, or any
    // thread when the device allows uploads from any thread.
    void uploadTexture(zkdeviceinterface::Device* device);

    // Render thread.
    zkdeviceinterface::Texture* get() const override;
    bool hasAlpha() const override;

    const std::string& fileName() const { return m_fileName; }
    int width() const { return m_width.load(); }
    int height() const { return m_height.load(); }
    int format() const { return m_format.load(); }
    const Frames* getFrames() const { return m_frames.load(); }
    bool sRGB() const { return m_sRGB; }
    void setSRGB(bool sRGB) { m_sRGB = sRGB; }

    // The sRGB form of a format (TF_RGB565 -> TF_UNSUPPORTED); others unchanged.
    static int sRGBFormat(int format);

protected:
    // Where replaced frames go. They may be bound by the frame being drawn,
    // so they must be released on the render thread; the base releases them
    // at once (callers that upload on the render thread).
    virtual void retireFrames(Frames* frames);
    // Takes the frames out (for a destructor that sends them elsewhere).
    Frames* takeFrames() { return m_frames.exchange(nullptr); }

private:
    std::unique_ptr<CFileTextureLoader> makeLoader(const std::string& path, bool* strip) const;
    Frames* framesFrom(zkdeviceinterface::Device* device, CFileTextureLoader& loader, int format);

    std::atomic<Frames*> m_frames{nullptr};
    bool m_sRGB = false;
    std::atomic<bool> m_strip{false};
    std::unique_ptr<CFileTextureLoader> m_loader; // under m_mutex
    std::string m_fileName;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<int> m_format{0};
    ZKMutex m_mutex; // the loader slot and the upload
};
