#include "debug/vantor/vantor_image.h"

#include "debug/vantor/vantor_instance.h"
#include "debug/vantor/vantor_memory.h"

#include <algorithm>
#include <cstring>

namespace vantor {
namespace r0main {

namespace {

#define KT_IMAGE_INST_ID_ARG \
    "\"instId\": {\"description\": \"Opaque number uniquely identifying the target instance.\", \"type\": \"NumberU64\"}"
#define KT_IMAGE_RAW_ARGS                                                                                          \
    "\"path\": {\"description\": \"Name of the image, recorded with the load.\", \"optional\": true, \"type\": "    \
    "\"String\"}, \"rawAddr\": {\"description\": \"Address to write the bytes to unchanged (with rawSpaceId).\", " \
    "\"optional\": true, \"type\": \"NumberU64\"}, \"rawSpaceId\": {\"description\": \"Memory space of a raw "      \
    "load (with rawAddr).\", \"optional\": true, \"type\": \"NumberU64\"}"

const char* const kLoadFileInfo =
    "{\"args\": {" KT_IMAGE_INST_ID_ARG ", \"path\": {\"description\": \"Image file, read by the instance.\", "
    "\"type\": \"String\"}}, \"description\": \"Loads an image file that the instance reads itself.\", \"errors\": "
    "[\"E_unknown_instance_id\", \"E_error_opening_file\", \"E_not_implemented\"], \"retval\": {\"description\": "
    "\"Function has no return value.\", \"type\": \"Null\"}}";
const char* const kLoadDataInfo =
    "{\"args\": {\"data\": {\"description\": \"The image's bytes.\", \"type\": \"ByteArray\"}, " KT_IMAGE_INST_ID_ARG
    ", " KT_IMAGE_RAW_ARGS "}, \"description\": \"Loads an image from bytes given by the client.\", \"errors\": "
    "[\"E_unknown_instance_id\", \"E_unsupported_argument_combination\", \"E_data_size_error\", "
    "\"E_not_implemented\"], \"retval\": {\"description\": \"Function has no return value.\", \"type\": \"Null\"}}";
const char* const kLoadDataPullInfo =
    "{\"args\": {" KT_IMAGE_INST_ID_ARG ", " KT_IMAGE_RAW_ARGS ", \"tag\": {\"description\": \"Tag of the image at "
    "the caller, whose image_loadDataRead hands out its bytes.\", \"type\": \"NumberU64\"}}, \"description\": "
    "\"Loads an image whose bytes the instance pulls from the caller in 1 MiB chunks.\", \"errors\": "
    "[\"E_unknown_instance_id\", \"E_unsupported_argument_combination\", \"E_data_size_error\", \"E_io_error\", "
    "\"E_not_implemented\"], \"retval\": {\"description\": \"Function has no return value.\", \"type\": \"Null\"}}";
const char* const kGetMetaInfoListInfo =
    "{\"args\": {" KT_IMAGE_INST_ID_ARG "}, \"description\": \"The images loaded into this instance.\", "
    "\"errors\": [\"E_unknown_instance_id\"], \"retval\": {\"description\": \"One record per load that "
    "succeeded, in load order.\", \"type\": \"ImageMetaInfo[]\"}}";
const char* const kLoadDataReadInfo =
    "{\"args\": {\"end\": {\"description\": \"Close the image after this read.\", \"optional\": true, \"type\": "
    "\"Boolean\"}, " KT_IMAGE_INST_ID_ARG ", \"position\": {\"description\": \"Byte offset in the image.\", "
    "\"type\": \"NumberU64\"}, \"size\": {\"description\": \"Bytes wanted, at most 1 MiB (0x100000); 0 reads "
    "nothing.\", \"type\": \"NumberU64\"}, \"tag\": {\"description\": \"Tag of an image opened by this instance.\", "
    "\"type\": \"NumberU64\"}}, \"description\": \"Hands out a chunk of an image to the instance that loads it.\", "
    "\"errors\": [\"E_unknown_instance_id\", \"E_io_error\", \"E_data_size_error\"], \"retval\": {\"description\": "
    "\"The bytes read; fewer than asked for at the end of the image.\", \"type\": \"ImageReadResult\"}}";

#undef KT_IMAGE_INST_ID_ARG
#undef KT_IMAGE_RAW_ARGS

// The words of a byte string, eight to a word, first byte lowest; the last word is zero-padded.
std::vector<uint64_t> packBytes(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> words((bytes.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) words[i / 8] |= uint64_t(bytes[i]) << (i % 8 * 8);
    return words;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// ---- records ----

void toU64Json(VantorU64JsonWriter& w, const ImageMetaInfo& m) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("path").putString(m.path);
    o.addMember("instanceSideFile").putBool(m.instanceSideFile);
    o.addMember("instId").putU64(m.instId);
    if (m.rawAddr != ~uint64_t(0)) o.addMember("rawAddr").putU64(m.rawAddr);
    if (m.rawSpaceId != ~uint64_t(0)) o.addMember("rawSpaceId").putU64(m.rawSpaceId);
}

void fromU64Json(VantorU64JsonReader& r, ImageMetaInfo& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("path"), out.path);
    o.readMember(VantorU64JsonKey("instanceSideFile"), out.instanceSideFile);
    o.readMember(VantorU64JsonKey("instId"), out.instId);
    o.readOptionalMember(VantorU64JsonKey("rawAddr"), out.rawAddr, nullptr, ~uint64_t(0));
    o.readOptionalMember(VantorU64JsonKey("rawSpaceId"), out.rawSpaceId, nullptr, ~uint64_t(0));
}

void toU64Json(VantorU64JsonWriter& w, const ImageReadResult& m) {
    VantorU64JsonWriter::ObjectScope o(w);
    o.addMember("data").putByteArray(m.data.data(), m.data.size());
}

void fromU64Json(VantorU64JsonReader& r, ImageReadResult& out) {
    VantorU64JsonObjectReader o = r.openObject();
    o.readMember(VantorU64JsonKey("data"), out.data);
}

VantorErrorCode readFileData(const std::string& path, std::vector<uint8_t>& out) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return E_error_opening_file;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return E_io_error;
    off_t size = ftello(f.get());
    if (size < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) return E_io_error;
    if (size == 0) return E_ok;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    // A file cut short while it is read gives fewer bytes than its size said.
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        out.clear();
        return E_io_error;
    }
    out.swap(bytes);
    return E_ok;
}

// ---- client calls ----

VantorErrorCode VantorClient::memoryWrite(uint64_t instId, MemoryWriteResult& result, uint64_t spaceId,
                                          uint64_t address, uint64_t byteWidth, uint64_t count,
                                          const std::vector<uint64_t>& data, const VantorValueMap* attributes) {
    VantorCallContext context;
    if (context.beginRequest("memory_write", instId)) {
        VantorU64JsonWriter::ObjectScope& p = context.encoder.params();
        p.addMember("spaceId").putU64(spaceId);
        p.addMember("address").putU64(address);
        p.addMember("byteWidth").putU64(byteWidth);
        p.addMember("count").putU64(count);
        p.addMember("data").putU64Array(data);
        if (attributes) p.addMember("attrib").putObject(*attributes);
        context.encoder.finishMessage();
    }
    callAndWait(context);
    if (context.errorCode == E_ok) {
        VantorU64JsonReader r = context.result;
        VantorU64JsonObjectReader o = r.openObject();
        o.readOptionalMember(VantorU64JsonKey("error"), result.error, nullptr, std::vector<uint64_t>());
    }
    return context.errorCode;
}

VantorErrorCode VantorClient::memoryWrite(uint64_t instId, MemoryWriteResult& result, uint64_t spaceId,
                                          uint64_t address, const std::vector<uint8_t>& bytes,
                                          const VantorValueMap* attributes) {
    return memoryWrite(instId, result, spaceId, address, 1, bytes.size(), packBytes(bytes), attributes);
}

VantorErrorCode VantorClient::imageLoadDataRead(uint64_t instId, uint64_t tag, uint64_t position, uint64_t size,
                                                bool end, std::vector<uint8_t>& data) {
    VantorCallContext context;
    if (context.beginRequest("image_loadDataRead", instId)) {
        VantorU64JsonWriter::ObjectScope& p = context.encoder.params();
        p.addMember("tag").putU64(tag);
        p.addMember("position").putU64(position);
        p.addMember("size").putU64(size);
        if (end) p.addMember("end").putTrue();
        context.encoder.finishMessage();
    }
    if (!callAndWait(context)) return context.errorCode;
    ImageReadResult answer;
    VantorU64JsonReader r = context.result;
    fromU64Json(r, answer);
    data.swap(answer.data);
    return E_ok;
}

// ---- the image service ----

VantorInstanceImage::VantorInstanceImage(VantorInstance* instance) : logger_("unattached VantorInstanceImage") {
    if (instance) attachTo(instance);
}

void VantorInstanceImage::attachTo(VantorInstance* instance) {
    instance_ = instance;
    logger_.setName(instance->getInstanceName());
    VantorFunctionDecoder& d = instance->decoder();
    const char* log = "VantorInstanceImage";
    d.registerFunction(this, "image_loadFile", &VantorInstanceImage::handleLoadFile, kLoadFileInfo, log);
    d.registerFunction(this, "image_loadData", &VantorInstanceImage::handleLoadData, kLoadDataInfo, log);
    d.registerFunction(this, "image_loadDataPull", &VantorInstanceImage::handleLoadDataPull, kLoadDataPullInfo, log);
    d.registerFunction(this, "image_getMetaInfoList", &VantorInstanceImage::handleGetMetaInfoList,
                       kGetMetaInfoListInfo, log);
}

void VantorInstanceImage::addImage(const ImageMetaInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    images_.push_back(info);
}

std::vector<ImageMetaInfo> VantorInstanceImage::images() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return images_;
}

VantorErrorCode VantorInstanceImage::writeRawImageData(VantorReceivedRequest& request, const std::vector<uint8_t>& data,
                                                       uint64_t rawAddr, uint64_t rawSpaceId) {
    if (data.empty()) {
        request.respondVoid();
        return E_ok;
    }
    // One write per piece the memory service takes at once (a small image is one write).
    const std::size_t piece = std::size_t(VantorInstanceMemory::kMaxAccessBytes);
    for (std::size_t done = 0; done < data.size(); done += piece) {
        std::vector<uint8_t> bytes(data.begin() + std::ptrdiff_t(done),
                                   data.begin() + std::ptrdiff_t(std::min(data.size(), done + piece)));
        MemoryWriteResult result;
        VantorErrorCode rc =
            instance_->client().memoryWrite(instance_->getInstanceId(), result, rawSpaceId, rawAddr + done, bytes);
        if (rc != E_ok) {
            request.respondError(rc, "Failed to write memory");
            return rc;
        }
        // Any error entry means bytes that did not reach memory; a lone word still names a failure.
        if (!result.error.empty()) {
            rc = result.error.size() >= 2 ? VantorErrorCode(int32_t(uint32_t(result.error[1]))) : E_io_error;
            if (rc == E_ok) rc = E_io_error;
            request.respondError(rc, "Failed to write all the data in memory");
            return rc;
        }
    }
    instance_->notifyStateChanged();
    request.respondVoid();
    return E_ok;
}

VantorErrorCode VantorInstanceImage::pullImageData(uint64_t callerInstId, uint64_t tag, std::vector<uint8_t>& out) {
    out.clear();
    VantorClient& client = instance_->client();
    std::vector<uint8_t> chunk;
    for (uint64_t position = 0;; position += kChunkSize) {
        VantorErrorCode rc = client.imageLoadDataRead(callerInstId, tag, position, kChunkSize, false, chunk);
        if (rc != E_ok) return rc;
        // A peer that answers more than asked, or an image beyond the limit, ends the pull; the
        // caller's file is closed all the same.
        if (chunk.size() > kChunkSize || out.size() + chunk.size() > maxImageSize_) {
            std::vector<uint8_t> none;
            client.imageLoadDataRead(callerInstId, tag, 0, 0, true, none);
            return E_data_size_error;
        }
        out.insert(out.end(), chunk.begin(), chunk.end());
        if (chunk.size() < kChunkSize) {
            std::vector<uint8_t> none;
            return client.imageLoadDataRead(callerInstId, tag, 0, 0, true, none);
        }
    }
}

namespace {

// The optional raw placement of a load: both members or neither.
bool readRawPlacement(VantorReceivedRequest& request, uint64_t& rawAddr, uint64_t& rawSpaceId) {
    bool hasAddr = request.getOptionalArg(VantorU64JsonKey("rawAddr"), rawAddr);
    bool hasSpace = request.getOptionalArg(VantorU64JsonKey("rawSpaceId"), rawSpaceId);
    if (hasAddr == hasSpace) return true;
    request.respondError(E_unsupported_argument_combination, "rawAddr and rawSpaceId must be given together.");
    return false;
}

}  // namespace

void VantorInstanceImage::loadBytes(VantorReceivedRequest& request, const std::vector<uint8_t>& data,
                                    const std::string& path) {
    ImageMetaInfo record;
    record.path = path;
    record.instId = request.getCallerInstanceId();
    if (!readRawPlacement(request, record.rawAddr, record.rawSpaceId)) return;
    if (data.size() > maxImageSize_) {
        request.respondError(E_data_size_error, "The image is larger than the limit of " +
                                                    std::to_string(maxImageSize_) + " bytes.");
        return;
    }
    if (record.rawAddr != ~uint64_t(0)) {
        if (writeRawImageData(request, data, record.rawAddr, record.rawSpaceId) == E_ok) addImage(record);
        return;
    }
    VantorErrorCode rc = loadData_(data, path);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to load the image data");
        return;
    }
    instance_->notifyStateChanged();
    addImage(record);
    request.respondVoid();
}

void VantorInstanceImage::handleLoadFile(VantorReceivedRequest& request) {
    ImageMetaInfo record;
    request.getArg(VantorU64JsonKey("path"), record.path);
    record.instanceSideFile = true;
    record.instId = request.getCallerInstanceId();
    VantorErrorCode rc = loadFile_(record.path);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to load the image file '" + record.path + "'");
        return;
    }
    instance_->notifyStateChanged();
    addImage(record);
    request.respondVoid();
}

void VantorInstanceImage::handleLoadData(VantorReceivedRequest& request) {
    std::vector<uint8_t> data;
    request.getArgBytes(VantorU64JsonKey("data"), data);
    std::string path;
    request.getOptionalArg(VantorU64JsonKey("path"), path);
    loadBytes(request, data, path);
}

void VantorInstanceImage::handleLoadDataPull(VantorReceivedRequest& request) {
    uint64_t tag = 0;
    request.getArg(VantorU64JsonKey("tag"), tag);
    std::string path;
    request.getOptionalArg(VantorU64JsonKey("path"), path);
    uint64_t rawAddr = ~uint64_t(0), rawSpaceId = ~uint64_t(0);
    if (!readRawPlacement(request, rawAddr, rawSpaceId)) return;
    std::vector<uint8_t> data;
    VantorErrorCode rc = pullImageData(request.getCallerInstanceId(), tag, data);
    if (rc != E_ok) {
        request.respondError(rc, rc == E_data_size_error
                                     ? "The image is larger than the limit of " + std::to_string(maxImageSize_) +
                                           " bytes, or a chunk was longer than asked for."
                                     : std::string("Failed to pull the image data"));
        return;
    }
    loadBytes(request, data, path);
}

void VantorInstanceImage::handleGetMetaInfoList(VantorReceivedRequest& request) {
    std::vector<ImageMetaInfo> list = images();
    VantorU64JsonWriter& w = request.beginResponse();
    {
        VantorU64JsonWriter::ArrayScope a(w);
        for (const auto& m : list) toU64Json(a.addElement(), m);
    }
    request.sendResponse();
}

// ---- the callback service ----

VantorInstanceImage_Callback::VantorInstanceImage_Callback(VantorInstance* instance) : instance_(instance) {
    if (instance)
        instance->decoder().registerFunction(this, "image_loadDataRead", &VantorInstanceImage_Callback::handleLoadDataRead,
                                             kLoadDataReadInfo, "VantorInstanceImage_Callback");
}

VantorInstanceImage_Callback::~VantorInstanceImage_Callback() {
    for (std::FILE* f : files_)
        if (f) std::fclose(f);
}

uint64_t VantorInstanceImage_Callback::openImage(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return ~uint64_t(0);
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(f);
    return files_.size() - 1;
}

VantorErrorCode VantorInstanceImage_Callback::readImageChunk(uint64_t tag, uint64_t position, uint64_t size,
                                                             bool close, std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tag >= files_.size() || !files_[std::size_t(tag)]) return E_io_error;
    std::FILE* f = files_[std::size_t(tag)];
    VantorErrorCode rc = E_ok;
    if (size != 0) {
        if (position > uint64_t(INT64_MAX) || fseeko(f, off_t(position), SEEK_SET) != 0) {
            rc = E_io_error;
        } else {
            std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
            std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
            if (n < bytes.size() && std::ferror(f)) {
                rc = E_io_error;
            } else {
                bytes.resize(n);
                out.swap(bytes);
            }
        }
    }
    if (close) {
        std::fclose(f);
        files_[std::size_t(tag)] = nullptr;
    }
    return rc;
}

void VantorInstanceImage_Callback::handleLoadDataRead(VantorReceivedRequest& request) {
    uint64_t tag = 0, position = 0, size = 0;
    bool end = false;
    request.getArg(VantorU64JsonKey("tag"), tag);
    request.getArg(VantorU64JsonKey("position"), position);
    request.getArg(VantorU64JsonKey("size"), size);
    request.getOptionalArg(VantorU64JsonKey("end"), end);
    // The size comes from the peer: it is never allowed to make this side allocate more.
    if (size > VantorInstanceImage::kChunkSize) {
        request.respondError(E_data_size_error, "A chunk is at most 0x100000 bytes; " + std::to_string(size) +
                                                    " were asked for.");
        return;
    }
    ImageReadResult result;
    VantorErrorCode rc = readImageChunk(tag, position, size, end, result.data);
    if (rc != E_ok) {
        request.respondError(rc, "Failed to read the image data");
        return;
    }
    toU64Json(request.beginResponse(), result);
    request.sendResponse();
}

}  // namespace r0main
}  // namespace vantor
