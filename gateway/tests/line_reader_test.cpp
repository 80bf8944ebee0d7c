#include "gateway/wire/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/tcp_socket.h"
#include "gateway/tests/socket_pair.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// A connected pair: the test writes on one end, the reader reads the other.
class LineReaderTest : public testing::Test {
protected:
    void SetUp() override { std::tie(readEnd_, writeEnd_) = connectedSocketPair(); }
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(writeEnd_.fd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    base::TcpSocket readEnd_;
    base::TcpSocket writeEnd_;
};

TEST_F(LineReaderTest, EndsLinesAtLfCrAndCrLfEvenWhenSplitAcrossReads) {
    LineReader reader(readEnd_.fd(), 100);
    write("a\nb\rc\r");
    std::string line;
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
        lines.push_back(line);
    }
    // The LF of the CR LF after "c" arrives in a later read: it must not make an empty line.
    write("\nd\r\n\ne\n");
    // Once the pending LF is dropped, "d\r\n" gives "d", the lone LF a genuine empty line, and
    // "e\n" gives "e".
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
        lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
}

TEST_F(LineReaderTest, HoldsLineSeesOnlyAWholeLineReadAhead) {
    LineReader reader(readEnd_.fd(), 100);
    write("$tran1\r\nselect 1\r\n$cancel\r\n$cancelled\n$canc");
    std::string line;
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    // Not before the lines in front of it are read.
    EXPECT_FALSE(reader.holdsLine("$cancel"));
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_TRUE(reader.holdsLine("$cancel"));
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_FALSE(reader.holdsLine("$cancel"));
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "$cancelled");
    // A line not ended yet is no line.
    EXPECT_FALSE(reader.holdsLine("$cancel"));
}

TEST_F(LineReaderTest, RefusesAnOversizedLineAndResumesAtTheNextOne) {
    LineReader reader(readEnd_.fd(), 8);
    // Eight characters are exactly the limit, so the terminator is not counted. The x's begin a
    // line that has no end yet.
    write("12345678\n" + std::string(20000, 'x'));
    std::string line;
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "12345678");
    write(std::string(100000, 'y') + "\nnext\n");
    // The x's and y's form one line of 120000 characters. It is reported once, and its remainder
    // up to the LF is discarded, so the following read starts at "next".
    EXPECT_EQ(reader.readLine(line, 1s), LineReader::Status::TooLong);
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "next");
}

TEST_F(LineReaderTest, LimitCountsTheWholeLineAcrossReads) {
    LineReader reader(readEnd_.fd(), 8);
    std::string line = "kept";
    write("12345");
    // The five bytes survive the timeout and count towards the limit: with the four that follow,
    // the line has nine.
    EXPECT_EQ(reader.readLine(line, 20ms), LineReader::Status::TimedOut);
    write("6789\r");
    EXPECT_EQ(reader.readLine(line, 1s), LineReader::Status::TooLong);
    // A refused line leaves the caller's string untouched.
    EXPECT_EQ(line, "kept");
    // A line of exactly the limit, in two reads, its CR LF split between them too.
    write("\n1234");
    // The leading LF belongs to the CR of the refused line, so it yields no empty line and does
    // not count towards the new one.
    EXPECT_EQ(reader.readLine(line, 20ms), LineReader::Status::TimedOut);
    write("5678\r");
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "12345678");
    write("\nz\n");
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "z");
}

TEST_F(LineReaderTest, TellsTimeOutFromTheEndOfTheStream) {
    LineReader reader(readEnd_.fd(), 100);
    std::string line;
    write("partial");
    EXPECT_EQ(reader.readLine(line, 20ms), LineReader::Status::TimedOut);
    write(" line\n");
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_EQ(line, "partial line");
    writeEnd_.reset();
    EXPECT_EQ(reader.readLine(line, 1s), LineReader::Status::Closed);
    EXPECT_EQ(reader.error(), "");
}

TEST_F(LineReaderTest, DeadlineEndsALineThatTricklesInByteByByte) {
    LineReader reader(readEnd_.fd(), 1000);
    // A byte every 20 ms never lets the idle wait run out; only the deadline ends the call.
    std::atomic<bool> stop = false;
    std::atomic<int> sent = 0;
    std::thread trickle([&] {
        while (!stop && sent < 500) {
            write("x");
            ++sent;
            std::this_thread::sleep_for(20ms);
        }
    });
    std::string line;
    EXPECT_EQ(reader.readLine(line, 1s, std::chrono::steady_clock::now() + 200ms),
              LineReader::Status::TimedOut);
    // Returned long before the trickle's ten seconds were over.
    EXPECT_LT(sent, 500);
    stop = true;
    trickle.join();
    // The line goes on where it was.
    write("\n");
    ASSERT_EQ(reader.readLine(line, 1s), LineReader::Status::Line);
    EXPECT_EQ(line, std::string(static_cast<std::size_t>(sent.load()), 'x'));
}

// A wait ends at its time-out, not before, and a line that comes within it ends the wait,
// whether the socket blocks or not (the reader then waits by other means).
TEST_F(LineReaderTest, WaitsItsWholeTimeOutOnASocketThatBlocksOrNot) {
    for (const bool blocking : {true, false}) {
        SetUp();
        if (!blocking) {
            ASSERT_EQ(::fcntl(readEnd_.fd(), F_SETFL, ::fcntl(readEnd_.fd(), F_GETFL) | O_NONBLOCK),
                      0);
        }
        LineReader reader(readEnd_.fd(), 100);
        std::string line;
        for (const auto wait : {150ms, 40ms, 150ms}) {
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(reader.readLine(line, wait), LineReader::Status::TimedOut);
            EXPECT_GE(std::chrono::steady_clock::now() - started, wait) << blocking;
        }
        std::thread late([this] {
            std::this_thread::sleep_for(50ms);
            write("late\n");
        });
        EXPECT_EQ(reader.readLine(line, 10s), LineReader::Status::Line) << blocking;
        EXPECT_EQ(line, "late");
        late.join();
    }
}

// Bursts of lines of every length (many reads fill the block, so it grows), then short lines
// one at a time (it shrinks back), then a burst again: every line arrives whole, in order.
TEST_F(LineReaderTest, KeepsEveryByteWhileItsReadBlockGrowsAndShrinks) {
    std::vector<std::string> sent;
    std::minstd_rand random(7);
    const auto burst = [&] {
        std::string bytes;
        for (int n = 0; n < 150; ++n) {
            std::string line(random() % 9000, 'a');
            for (char& c : line) {
                c = static_cast<char>('a' + random() % 26);
            }
            bytes += line + (n % 3 == 0 ? "\r\n" : "\n");
            sent.push_back(std::move(line));
        }
        return bytes;
    };
    const std::string first = burst();
    std::vector<std::string> small;
    for (int n = 0; n < 5; ++n) {
        small.push_back("short " + std::to_string(n));
        sent.push_back(small.back());
    }
    const std::string last = burst();
    std::thread writer([&] {
        write(first);
        for (const std::string& line : small) {
            std::this_thread::sleep_for(10ms);
            write(line + "\n");
        }
        write(last);
    });
    LineReader reader(readEnd_.fd(), 10000);
    std::vector<std::string> read;
    std::string line;
    while (read.size() < sent.size() && reader.readLine(line, 5s) == LineReader::Status::Line) {
        read.push_back(line);
    }
    writer.join();
    EXPECT_EQ(read, sent);
    EXPECT_EQ(reader.received(), first.size() + last.size() + 5 * 8);
}

}  // namespace
}  // namespace gateway
