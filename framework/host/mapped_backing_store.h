// A card image file reached through memory-mapped windows: at most 16 views of at most 2 MiB
// each stay mapped, and one of them is current. A cache hit makes no system call. Another program
// may shrink or rewrite the file meanwhile: bytes it no longer holds are refused (never a crash),
// and come back once the file holds them again. Bytes to be written are written first here, each
// page with its own value, so a page the host cannot store (its file system is full) is refused
// before anyone writes into it, never kept in memory only.
#ifndef FRAMEWORK_HOST_MAPPED_BACKING_STORE_H
#define FRAMEWORK_HOST_MAPPED_BACKING_STORE_H

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>

class MappedBackingStore {
public:
    static constexpr uint64_t kMaxWindowSize = 0x200000;
    static constexpr size_t kMaxViews = 16;

    MappedBackingStore(const std::string& path, const std::string& name);
    ~MappedBackingStore();
    MappedBackingStore(const MappedBackingStore&) = delete;
    MappedBackingStore& operator=(const MappedBackingStore&) = delete;

    // 0 on success, 1 when there is no file, -1 when it cannot be opened.
    int open();
    // Makes the window holding offset the current view.
    bool mapWindow(uint64_t offset);
    // Pointer to accessSize bytes (a power of two) at address aligned down to accessSize, or
    // null and false when they are not inside one window of the file, or the file no longer
    // holds them.
    bool getRangePointer(uint64_t address, uint64_t accessSize, uint8_t** out);
    // The same for bytes about to be written: false too when the host cannot store them, which
    // takeNotice then tells once.
    bool getWritablePointer(uint64_t address, uint64_t accessSize, uint8_t** out);
    // The last write asked for was refused: the host could not store its bytes.
    bool writeRefused() const { return writeRefused_; }
    // The file is shorter now than when it was opened.
    bool shrunk() const { return fileSize_ < openedSize_; }
    // Once after the file was found shorter, and once after the first write refused: what
    // happened, naming the file; else "".
    std::string takeNotice();

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    uint64_t fileSize() const { return fileSize_; }
    uint64_t windowSize() const { return windowSize_; }
    bool readOnly() const { return readOnly_; }
    int32_t status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    size_t liveViews() const { return views_.size(); }
    uint64_t currentViewOffset() const { return viewOffset_; }
    uint64_t currentViewLength() const { return viewLength_; }

private:
    struct View {
        uint8_t* address;
        uint64_t length;
    };
    using ViewMap = std::unordered_map<uint64_t, View>;

    bool unmapView(ViewMap::iterator it);
    // A write the host could not store: told once.
    void refuseWrite(uint64_t at);
    int close();
    // After the file changed size or lost pages under a view: every view dropped, the size
    // taken again.
    void refresh();
    void clearCurrent() {
        viewAddress_ = nullptr;
        viewOffset_ = 0;
        viewLength_ = 0;
    }

    std::string name_;
    std::string path_;
    uint64_t granularity_;
    ViewMap views_;
    // A generator of its own: the choice of the view to drop neither disturbs nor depends on
    // any other user of a random generator in the process.
    std::minstd_rand random_;
    int fd_ = -1;
    int m_map_desc = -1;
    uint64_t fileSize_ = 0;
    uint64_t openedSize_ = 0;
    // Set by the bus-error handler when a view touched a page the file no longer holds.
    std::atomic<bool> lost_{false};
    bool noticed_ = false;
    // The last getRangePointer found a page of its bytes gone.
    bool pageLost_ = false;
    bool writeRefused_ = false;
    bool refusalNoticed_ = false;
    std::string notice_;
    bool readOnly_ = false;
    int32_t status_ = 0;
    std::string errorText_;
    uint64_t windowSize_ = 0;
    uint64_t offsetMask_ = 0;
    uint8_t* viewAddress_ = nullptr;
    uint64_t viewOffset_ = 0;
    uint64_t viewLength_ = 0;
};

#endif
