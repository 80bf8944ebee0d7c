#include "line_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/socket_calls.h"
#include "base/tcp_socket.h"
#include "net_error.h"

namespace sqlclient {

namespace {

using namespace std::chrono_literals;

// A connected pair of local sockets: the reader reads one end, the test writes the other.
class LineReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        readEnd_ = base::TcpSocket(fds[0]);
        writeEnd_ = base::TcpSocket(fds[1]);
    }

    void write(const std::string& bytes) {
        ASSERT_EQ(::send(writeEnd_.fd(), bytes.data(), bytes.size(), 0),
                  static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter() { writeEnd_.close("the writing end"); }

    LineReader reader(std::chrono::milliseconds timeout = 5s) {
        return LineReader(readEnd_.fd(), timeout,
                          base::TextCodec(base::TextCodec::Direction::ToUtf8, "UTF-8"));
    }

    std::vector<std::string> readAll(LineReader& r) {
        std::vector<std::string> lines;
        std::string line;
        while (r.readLine(line)) {
            lines.push_back(line);
        }
        return lines;
    }

    base::TcpSocket readEnd_{-1};
    base::TcpSocket writeEnd_{-1};
};

const std::vector<std::string> kExpected = {"a", "b", "", "c", "", "dd", "e"};
const std::string kMixedEnds = "a\r\nb\r\rc\n\ndd\re";

TEST_F(LineReaderTest, AcceptsLfCrAndCrLfAndKeepsALastLineWithoutEnd) {
    write(kMixedEnds);
    closeWriter();
    LineReader r = reader();
    EXPECT_EQ(readAll(r), kExpected);
}

// Every byte in a read of its own: each line is split across reads, and every CR ends what
// one read delivered, so the LF after it comes with the next read.
TEST_F(LineReaderTest, LinesSplitAcrossOneByteReads) {
    base::SocketCalls calls = base::SocketCalls::system();
    auto system = calls.recv;
    calls.recv = [system](int fd, void* buffer, size_t, int flags) {
        return system(fd, buffer, 1, flags);
    };
    base::ScopedSocketCalls scope(calls);
    write(kMixedEnds);
    closeWriter();
    LineReader r = reader();
    EXPECT_EQ(readAll(r), kExpected);
}

// Reads of every size from one byte to the whole text: each line end falls at every place
// in a read, the start, the middle and the end, once for each size.
TEST_F(LineReaderTest, LinesAreTheSameWhateverTheSizeOfTheReads) {
    const std::string text = "first\r\n" + kMixedEnds + "\r\nx\n\r\n\ry\r\n\n";
    std::vector<std::string> expected = {"first"};
    expected.insert(expected.end(), kExpected.begin(), kExpected.end());
    for (const char* line : {"x", "", "", "y", ""}) {
        expected.emplace_back(line);
    }
    for (size_t size = 1; size <= text.size(); ++size) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        base::TcpSocket readEnd(fds[0]);
        {
            base::TcpSocket writeEnd(fds[1]);
            ASSERT_EQ(::send(writeEnd.fd(), text.data(), text.size(), 0),
                      static_cast<ssize_t>(text.size()));
            writeEnd.close("the writing end");
        }
        base::SocketCalls calls = base::SocketCalls::system();
        auto system = calls.recv;
        calls.recv = [system, size](int fd, void* buffer, size_t, int flags) {
            return system(fd, buffer, size, flags);
        };
        base::ScopedSocketCalls scope(calls);
        LineReader r(readEnd.fd(), 5s,
                     base::TextCodec(base::TextCodec::Direction::ToUtf8, "UTF-8"));
        EXPECT_EQ(readAll(r), expected) << "reads of " << size << " bytes";
    }
}

// Lines of every length up to well past a few vector widths, each ended by LF, CR LF or a
// lone CR, so that the end mark falls at every place of the reader's scan; a CR inside the text
// ends the line there as well.
TEST_F(LineReaderTest, EveryLineLengthAndEndMark) {
    std::string text;
    std::vector<std::string> expected;
    for (std::size_t length = 0; length <= 70; ++length) {
        for (const char* end : {"\n", "\r\n", "\r"}) {
            std::string line(length, static_cast<char>('a' + length % 26));
            if (length > 0) {
                line.back() = '.';
            }
            text += line + end;
            expected.push_back(line);
        }
    }
    text += "tail\rend";
    expected.emplace_back("tail");
    expected.emplace_back("end");
    write(text);
    closeWriter();
    LineReader r = reader();
    EXPECT_EQ(readAll(r), expected);
}

// A line ended by CR is handed over at once: the reader does not wait to see whether an LF
// follows (with a wait, this read would run into the time-out and throw).
TEST_F(LineReaderTest, CrAtTheEndOfTheDataDoesNotWaitForMore) {
    write("abc\r");
    LineReader r = reader(5s);
    std::string line;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(r.readLine(line));
    EXPECT_EQ(line, "abc");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    write("\nxyz\n");
    ASSERT_TRUE(r.readLine(line));
    EXPECT_EQ(line, "xyz");
}

TEST_F(LineReaderTest, TimeOutKeepsThePartOfTheLineAlreadyRead) {
    write("ab");
    LineReader r = reader(30ms);
    std::string line;
    try {
        r.readLine(line);
        FAIL() << "no time-out";
    } catch (const NetError& e) {
        EXPECT_EQ(e.kind(), NetError::Kind::Timeout);
        EXPECT_STREQ(e.what(), "Read timed out");
    }
    write("c\n");
    ASSERT_TRUE(r.readLine(line));
    EXPECT_EQ(line, "abc");
}

TEST_F(LineReaderTest, ReadFailureCarriesTheSystemsReason) {
    base::SocketCalls calls = base::SocketCalls::system();
    calls.recv = [](int, void*, size_t, int) -> ssize_t {
        errno = ECONNRESET;
        return -1;
    };
    base::ScopedSocketCalls scope(calls);
    write("x\n");
    LineReader r = reader();
    std::string line;
    try {
        r.readLine(line);
        FAIL() << "no failure";
    } catch (const NetError& e) {
        EXPECT_EQ(e.kind(), NetError::Kind::Io);
        EXPECT_STREQ(e.what(), "Connection reset by peer");
    }
}

TEST_F(LineReaderTest, EndOfStreamStaysEnded) {
    closeWriter();
    LineReader r = reader();
    std::string line;
    EXPECT_FALSE(r.readLine(line));
    EXPECT_FALSE(r.readLine(line));
}

}  // namespace

}  // namespace sqlclient
