#pragma once
// What a model download reports to: the object that asked for the model.
// StandardObject implements it; ModelDownloadHandler holds it weakly and
// sees only this, so the handler can be read and tested alone.
//
// Threads: modelInMemoryCache on the object path's dispatcher thread; the
// completions on its loader threads.

#include <string>

namespace zkobjects {

class ModelDownloadTarget {
public:
    // True when the world already holds the model read from this file.
    virtual bool modelInMemoryCache(const std::string& localPath) = 0;
    // The archive is on disk: build the model, take it and run "create";
    // select the object afterwards when the load asked for it.
    virtual void modelDownloaded(const std::string& localPath, bool select) = 0;
    // No model: the object is drawn without one.
    virtual void modelDownloadFailed(bool select) = 0;

protected:
    ~ModelDownloadTarget() = default;
};

} // namespace zkobjects
