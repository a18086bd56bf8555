// Loading application images into an instance on a debug client's request, and the client's side
// that hands image data out in chunks.
//
// Functions of the image service (all take "instId", NumberU64, first):
//   image_loadFile (path: String)                      -> Null; the instance reads the file itself
//                                                         through its load-file delegate
//   image_loadData (data: bytes, rawAddr: NumberU64?, rawSpaceId: NumberU64?, path: String?)
//                                                      -> Null; with rawAddr and rawSpaceId the
//                                                         bytes go unchanged into that memory space
//                                                         (memory_write of the own instance), else
//                                                         to the load-data delegate
//   image_loadDataPull (tag: NumberU64, rawAddr?, rawSpaceId?, path?)
//                                                      -> Null; as image_loadData, with the bytes
//                                                         pulled from the calling instance's
//                                                         image_loadDataRead in 1 MiB chunks
//   image_getMetaInfoList ()                           -> ImageMetaInfo[] of the loads that succeeded
// rawAddr without rawSpaceId (or the reverse) is E_unsupported_argument_combination; an image over
// the size limit (1 GiB unless set) is E_data_size_error.
//
// Function of the callback service, on the client's instance:
//   image_loadDataRead (tag: NumberU64, position: NumberU64, size: NumberU64, end: Boolean?)
//                                                      -> ImageReadResult {"data": bytes}: up to
//                                                         size bytes (at most 1 MiB) of the file
//                                                         opened under tag, from position; end
//                                                         closes the file after the read
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "debug/vantor/u64json_reader.h"
#include "debug/vantor/u64json_writer.h"
#include "debug/vantor/vantor_delegate.h"
#include "debug/vantor/vantor_logger.h"
#include "debug/vantor/vantor_request.h"

namespace vantor {
namespace r0main {

class VantorInstance;

// One image loaded into an instance.
struct ImageMetaInfo {
    std::string path;               // as the load named it; may be empty
    bool instanceSideFile = false;  // the instance read the file itself
    uint64_t instId = ~uint64_t(0); // the client that asked for the load
    uint64_t rawAddr = ~uint64_t(0);     // all ones: not loaded raw
    uint64_t rawSpaceId = ~uint64_t(0);  // all ones: not loaded raw
};
// rawAddr and rawSpaceId only when not all ones.
void toU64Json(VantorU64JsonWriter& w, const ImageMetaInfo& m);
// Required: path, instanceSideFile, instId.
void fromU64Json(VantorU64JsonReader& r, ImageMetaInfo& out);

// The answer of image_loadDataRead.
struct ImageReadResult {
    std::vector<uint8_t> data;
};
void toU64Json(VantorU64JsonWriter& w, const ImageReadResult& m);
// "data" is required; a raw uint64 array gives eight bytes a word.
void fromU64Json(VantorU64JsonReader& r, ImageReadResult& out);

// The whole file: E_error_opening_file when it cannot be opened, E_io_error (and the bytes
// emptied) when it cannot be read whole.
VantorErrorCode readFileData(const std::string& path, std::vector<uint8_t>& out);

class VantorInstanceImage {
public:
    // Pulls and reads move images in chunks of this many bytes.
    static constexpr uint64_t kChunkSize = 0x100000;
    static constexpr uint64_t kDefaultMaxImageSize = uint64_t(1) << 30;

    // (path): the component loads the file itself.
    using LoadImageFileDelegate = VantorDelegate<const std::string&>;
    // (data, path): the component loads the image from the bytes; path may be empty.
    using LoadImageDataDelegate = VantorDelegate<const std::vector<uint8_t>&, const std::string&>;

    explicit VantorInstanceImage(VantorInstance* instance = nullptr);
    VantorInstanceImage(const VantorInstanceImage&) = delete;
    VantorInstanceImage& operator=(const VantorInstanceImage&) = delete;

    void attachTo(VantorInstance* instance);
    void setLoadImageFileDelegate(const LoadImageFileDelegate& d) { loadFile_ = d; }
    void setLoadImageDataDelegate(const LoadImageDataDelegate& d) { loadData_ = d; }
    // Images above this many bytes are refused (pulled ones before they are wholly held).
    void setMaxImageSize(uint64_t bytes) { maxImageSize_ = bytes; }

    void addImage(const ImageMetaInfo& info);
    std::vector<ImageMetaInfo> images() const;

    // Writes the bytes into the own instance's memory space at rawAddr and answers the request;
    // returns the code answered.
    VantorErrorCode writeRawImageData(VantorReceivedRequest& request, const std::vector<uint8_t>& data,
                                      uint64_t rawAddr, uint64_t rawSpaceId);
    // The whole image under tag from the caller's image_loadDataRead, 1 MiB at a time. A chunk
    // longer than asked for, or an image over the size limit, is E_data_size_error.
    VantorErrorCode pullImageData(uint64_t callerInstId, uint64_t tag, std::vector<uint8_t>& out);

private:
    void handleLoadFile(VantorReceivedRequest& request);
    void handleLoadData(VantorReceivedRequest& request);
    void handleLoadDataPull(VantorReceivedRequest& request);
    void handleGetMetaInfoList(VantorReceivedRequest& request);
    // Loads the bytes raw or through the delegate, answers, and records the load on success.
    void loadBytes(VantorReceivedRequest& request, const std::vector<uint8_t>& data, const std::string& path);

    VantorInstance* instance_ = nullptr;
    VantorLogger logger_;
    LoadImageFileDelegate loadFile_;
    LoadImageDataDelegate loadData_;
    uint64_t maxImageSize_ = kDefaultMaxImageSize;
    mutable std::mutex mutex_;
    std::vector<ImageMetaInfo> images_;
};

// The client's side of a pulled load: files opened for reading, each known by a tag (its index
// in the table). A closed file leaves its slot empty; slots are never reused.
class VantorInstanceImage_Callback {
public:
    explicit VantorInstanceImage_Callback(VantorInstance* instance = nullptr);
    VantorInstanceImage_Callback(const VantorInstanceImage_Callback&) = delete;
    VantorInstanceImage_Callback& operator=(const VantorInstanceImage_Callback&) = delete;
    ~VantorInstanceImage_Callback();

    VantorInstance* getInstance() const { return instance_; }
    // The tag of the opened file, or all ones when it cannot be opened.
    uint64_t openImage(const std::string& path);
    // Up to size bytes from position (size 0 reads nothing and leaves out alone); close ends the
    // file after the read. E_io_error for an unknown or closed tag or a failed seek or read.
    VantorErrorCode readImageChunk(uint64_t tag, uint64_t position, uint64_t size, bool close,
                                   std::vector<uint8_t>& out);

private:
    void handleLoadDataRead(VantorReceivedRequest& request);

    VantorInstance* instance_;
    std::mutex mutex_;
    std::vector<std::FILE*> files_;
};

}  // namespace r0main
}  // namespace vantor
