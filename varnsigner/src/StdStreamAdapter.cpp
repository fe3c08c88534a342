/*
 * Provides an OpenSSL BIO whose reads come from a std::istream and whose writes go to a
 * std::ostream. makeMethod registers the callbacks, stdStreamAdapterMethod hands out that single
 * BIO_METHOD, and newStdStreamBio creates a BIO and attaches the streams through ctrl commands.
 * Each BIO keeps a Streams record in its data slot from create to destroy. The streams themselves
 * are borrowed and must outlive the BIO.
 */
#include "varn/signer/StdStreamAdapter.h"

#include <openssl/bio.h>

#include <cstring>
#include <istream>
#include <limits>
#include <mutex>
#include <ostream>

namespace varn::signer {
namespace {

constexpr int kStdStreamAdapterType = 1074;  // 0x0432: a source/sink type

struct Streams {
    std::istream* input = nullptr;
    std::ostream* output = nullptr;
};

Streams* streamsOf(BIO* bio) {
    return bio ? static_cast<Streams*>(BIO_get_data(bio)) : nullptr;
}

// The BIO stays uninitialised until a ctrl command attaches an input or output stream.
int adapterCreate(BIO* bio) {
    BIO_set_data(bio, new Streams);
    BIO_set_init(bio, 0);
    return 1;
}

// Deletes only the Streams record; the attached streams are left alone.
int adapterDestroy(BIO* bio) {
    if (!bio) return 0;
    delete streamsOf(bio);
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// The long argument is unused; any command other than the two stream setters returns 0.
long adapterCtrl(BIO* bio, int command, long, void* pointer) {
    Streams* streams = streamsOf(bio);
    if (!streams) return 0;
    switch (command) {
        case kStdStreamSetInput:
            streams->input = static_cast<std::istream*>(pointer);
            BIO_set_init(bio, 1);
            return 1;
        case kStdStreamSetOutput:
            streams->output = static_cast<std::ostream*>(pointer);
            BIO_set_init(bio, 1);
            return 1;
        default:
            return 0;
    }
}

int adapterWrite(BIO* bio, const char* buffer, int length) {
    Streams* streams = streamsOf(bio);
    if (!buffer || !streams || !streams->output || length < 0) return -1;
    // Retry flags are cleared so callers treat every short or failed result as final, never as a
    // request to try again.
    BIO_clear_retry_flags(bio);
    streams->output->write(buffer, length);
    // A stream already in a failed state makes every later write report -1.
    return streams->output->fail() ? -1 : length;
}

int adapterRead(BIO* bio, char* buffer, int length) {
    Streams* streams = streamsOf(bio);
    if (!buffer || !streams || !streams->input || length < 0) return -1;
    BIO_clear_retry_flags(bio);
    if (length == 0) return 0;
    streams->input->read(buffer, length);
    // At end of input this returns fewer bytes than asked, down to 0; it does not stop at a
    // newline.
    return static_cast<int>(streams->input->gcount());
}

int adapterPuts(BIO* bio, const char* text) {
    if (!text) return -1;
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;
    return adapterWrite(bio, text, static_cast<int>(length));
}

// Reads like `read`, but leaves room for the terminating zero it writes: never past `size` bytes.
int adapterGets(BIO* bio, char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    // Example: size 5 reads at most 4 bytes and puts the zero at buffer[count]; strnlen then
    // reports the length up to the first zero byte, shorter than count when the data holds one.
    const int count = adapterRead(bio, buffer, size - 1);
    if (count < 0) return -1;
    buffer[count] = '\0';
    return static_cast<int>(::strnlen(buffer, static_cast<size_t>(count)));
}

BIO_METHOD* makeMethod() {
    BIO_METHOD* method = BIO_meth_new(kStdStreamAdapterType, "std_stream_adapter");
    if (!method) return nullptr;
    if (BIO_meth_set_write(method, adapterWrite) != 1 || BIO_meth_set_read(method, adapterRead) != 1 ||
        BIO_meth_set_puts(method, adapterPuts) != 1 || BIO_meth_set_gets(method, adapterGets) != 1 ||
        BIO_meth_set_ctrl(method, adapterCtrl) != 1 || BIO_meth_set_create(method, adapterCreate) != 1 ||
        BIO_meth_set_destroy(method, adapterDestroy) != 1) {
        BIO_meth_free(method);
        return nullptr;
    }
    return method;
}

}  // namespace

BIO_METHOD* stdStreamAdapterMethod() {
    static std::once_flag once;
    static BIO_METHOD* method = nullptr;
    // call_once builds the method once for all threads; it is never freed, and a failed build
    // stays null for every later call.
    std::call_once(once, [] { method = makeMethod(); });
    return method;
}

std::shared_ptr<BIO> newStdStreamBio(std::istream* input, std::ostream* output) {
    BIO_METHOD* method = stdStreamAdapterMethod();
    if (!method) return nullptr;
    // Returns null when the method or the BIO cannot be made; the shared_ptr frees the BIO with
    // BIO_free.
    std::shared_ptr<BIO> bio(BIO_new(method), BIO_free);
    if (!bio) return nullptr;
    if (input) BIO_ctrl(bio.get(), kStdStreamSetInput, 0, input);
    if (output) BIO_ctrl(bio.get(), kStdStreamSetOutput, 0, output);
    return bio;
}

}  // namespace varn::signer
