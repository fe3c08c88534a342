/*
 * Exercises the OpenSSL BIO method that carries reads and writes to a std::istream or
 * std::ostream. The tests check that the method object is built once and identified, that binary
 * data passes both ways, and that a failed or missing stream shows up as a BIO error. They also
 * check that gets stays within the size the caller gives.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <sstream>
#include <string>

#include "varn/signer/StdStreamAdapter.h"

using namespace varn::signer;

TEST(StdStreamAdapter, IsMadeOnceAndNamed) {
    BIO_METHOD* method = stdStreamAdapterMethod();
    ASSERT_NE(method, nullptr);
    // A second call returns the same pointer, so the method is built only once per process.
    EXPECT_EQ(method, stdStreamAdapterMethod());
    std::shared_ptr<BIO> bio(BIO_new(method), BIO_free);
    EXPECT_EQ(BIO_method_type(bio.get()), 1074);
    EXPECT_STREQ(BIO_method_name(bio.get()), "std_stream_adapter");
}

TEST(StdStreamAdapter, WritesAndReadsThroughTheStreams) {
    std::ostringstream out;
    auto writer = newStdStreamBio(nullptr, &out);
    ASSERT_TRUE(writer);
    // The length 4 includes the embedded zero byte, which is written like any other.
    EXPECT_EQ(BIO_write(writer.get(), "ab\0c", 4), 4);
    EXPECT_EQ(BIO_puts(writer.get(), "xyz"), 3);
    EXPECT_EQ(out.str(), std::string("ab\0cxyz", 7));

    std::istringstream in("hello");
    auto reader = newStdStreamBio(&in, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(BIO_read(reader.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // At the end of the stream a further read returns 0.
    EXPECT_EQ(BIO_read(reader.get(), buffer, sizeof buffer), 0);
}

TEST(StdStreamAdapter, WritingToAFailedStreamFails) {
    std::ostringstream out;
    out.setstate(std::ios::failbit);
    auto bio = newStdStreamBio(nullptr, &out);
    EXPECT_EQ(BIO_write(bio.get(), "abc", 3), -1);
}

TEST(StdStreamAdapter, WithoutItsStreamReadAndWriteFail) {
    // Made with BIO_new directly, this BIO has no stream attached, unlike the ones from
    // newStdStreamBio.
    std::shared_ptr<BIO> bio(BIO_new(stdStreamAdapterMethod()), BIO_free);
    char buffer[4];
    EXPECT_LE(BIO_write(bio.get(), "abc", 3), 0);
    EXPECT_LE(BIO_read(bio.get(), buffer, sizeof buffer), 0);
    EXPECT_EQ(BIO_ctrl(bio.get(), BIO_CTRL_FLUSH, 0, nullptr), 0);
}

TEST(StdStreamAdapter, GetsStaysInsideTheBufferItIsGiven) {
    std::istringstream in("abcdefgh");
    auto bio = newStdStreamBio(&in, nullptr);
    char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
    // With size 4, gets stores at most 3 characters and the terminator, and leaves buffer[4]
    // untouched.
    EXPECT_EQ(BIO_gets(bio.get(), buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');

    std::istringstream withZero(std::string("a\0bcd", 5));
    auto zero = newStdStreamBio(&withZero, nullptr);
    char small[8];
    // The count is 1, because the line ends at the embedded zero byte.
    EXPECT_EQ(BIO_gets(zero.get(), small, sizeof small), 1);
}
