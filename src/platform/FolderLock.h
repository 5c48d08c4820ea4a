#pragma once

#include <filesystem>

namespace platform {

// One window per program folder: the lock is held for the lifetime of the object. The operating system drops
// it when the process ends in any way, so the lock of a killed instance is taken over by the next one, never
// honoured forever.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Another running instance holds the folder.
    bool busy() const { return m_busy; }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

} // namespace platform
