// The echo application assembled by the build into a deliverable, and
// deliverables with faulty resources assembled here, run as child processes
// as a user runs them. The launcher's error boxes go to standard error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/temporary_folder.h"
#include "payload/deliverable_assembler.h"
#include "payload/deliverable_resources.h"
#include "payload/file_io.h"
#include "testing/child_process.h"
#include "vm/class_container.h"

namespace payload {
namespace {

using ChildResult = testsupport::ChildProcess::Result;
using ::testing::HasSubstr;

// Runs the program argv[0] with the rest of argv as its arguments.
ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // The argument list must hold at least the program, since the rest is taken from its second
    // element on.
    return testsupport::ChildProcess::run(argv[0], {argv.begin() + 1, argv.end()}, env);
}

// The arguments reach the application as the locale converts them; a UTF-8
// locale keeps every character. The toolkit wants a private runtime folder and
// says so on standard error when there is none.
ChildResult runDeliverable(const std::string& path, std::vector<std::string> args = {}) {
    static const base::TemporaryFolder runtimeFolder{"payload-test"};
    args.insert(args.begin(), path);
    return runChild(args, {"LAUNCHER_ERRORS=stderr", "LC_ALL=C.UTF-8", "QT_QPA_PLATFORM=offscreen",
                           "XDG_RUNTIME_DIR=" + runtimeFolder.path().string()});
}

TEST(EchoDeliverable, ReceivesItsArgumentsInOrderWithTheToolkitReady) {
    // ASCII, an empty argument, blanks, Latin-1, Japanese and a character
    // beyond U+FFFF (two UTF-16 units).
    const std::vector<std::string> args = {"first",
                                           "",
                                           "two words",
                                           "\xC3\xA9t\xC3\xA9",
                                           "\xE6\x8E\xA5\xE7\xB6\x9A",
                                           "\xF0\x9F\x98\x80",
                                           "last"};
    const ChildResult result = runDeliverable(ECHO_DELIVERABLE, args);
    EXPECT_EQ(result.status, 0) << result.err;
    // Units are UTF-16 units and not bytes: the fourth argument has 5 bytes but 3 units, the
    // Japanese one 6 bytes and 2 units, and the last but one 4 bytes and a surrogate pair. The
    // empty argument is counted too, which makes 7.
    EXPECT_EQ(result.out,
              "count 7\n"
              "arg 0 [first] units 5\n"
              "arg 1 [] units 0\n"
              "arg 2 [two words] units 9\n"
              "arg 3 [\xC3\xA9t\xC3\xA9] units 3\n"
              "arg 4 [\xE6\x8E\xA5\xE7\xB6\x9A] units 2\n"
              "arg 5 [\xF0\x9F\x98\x80] units 2\n"
              "arg 6 [last] units 4\n"
              "toolkit QApplication\n");
    EXPECT_EQ(result.err, "");
}

TEST(EchoDeliverable, WithoutArgumentsGetsNone) {
    const ChildResult result = runDeliverable(ECHO_DELIVERABLE);
    EXPECT_EQ(result.status, 0) << result.err;
    // The program's own path isn't counted as an argument, and the toolkit line still follows.
    EXPECT_THAT(result.out, ::testing::StartsWith("count 0\ntoolkit "));
}

TEST(EchoDeliverable, AnExceptionReachesTheErrorTextAndExitsWithOne) {
    const ChildResult result = runDeliverable(ECHO_DELIVERABLE, {"--throw", "the echo broke"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("the echo broke"));
    // The error text names the exception's type as well as its message.
    EXPECT_THAT(result.err, HasSubstr("runtime_error"));
}

TEST(EchoDeliverable, EndingTheProcessItselfGivesItsOwnStatus) {
    // 7 differs from the 1 that the launcher gives for its own failures, so it can only come from
    // the application. An empty error text shows that ending the process this way isn't reported
    // as a failure.
    for (const int status : {0, 7}) {
        const ChildResult result =
            runDeliverable(ECHO_DELIVERABLE, {"--exit", std::to_string(status)});
        EXPECT_EQ(result.status, status) << result.err;
        EXPECT_EQ(result.err, "");
    }
}

// A sound container for the cases below to damage. EchoApp is the second entry, which the offsets
// used there depend on.
std::vector<std::uint8_t> echoContainer() {
    return vm::buildClassContainer({{"EchoText", readWholeFile(ECHO_TEXT_MODULE)},
                                    {"EchoApp", readWholeFile(ECHO_APP_MODULE)}});
}

// Overwrites four bytes in place, lowest byte first: 0x20000000 becomes 00 00 00 20. The vector
// doesn't grow, so at + 4 must not exceed its size.
void putU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

struct FaultyDeliverable {
    const char* name;
    // A function, so the modules are read and the container is built when the case runs and not
    // while the tests are being registered.
    std::function<std::vector<platform::ResourceEntry>()> resources;
    const char* message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FaultyDeliverable& c, std::ostream* os) {
    *os << c.name;
}

class FaultyDeliverableRun : public ::testing::TestWithParam<FaultyDeliverable> {
protected:
    base::TemporaryFolder scratch{"payload-test"};
};

TEST_P(FaultyDeliverableRun, ShowsItsMessageAndExitsWithOne) {
    const auto output = scratch / "Faulty";
    // Goes past assemble(), which would refuse a recipe whose main class is not among its classes
    // before the launcher ever saw it.
    DeliverableAssembler().writeDeliverable(LAUNCHER, GetParam().resources(), output);
    const ChildResult result = runDeliverable(output.string(), {"an argument"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, ::testing::StartsWith(GetParam().message));
    // The echo application prints its argument count first, so empty output shows that it was not
    // started.
    EXPECT_EQ(result.out, "");
}

// The same texts that the deliverable's string table carries under 38202 to 38204.
const char kMessage38202[] = "Unable to start the application.  Unable to locate class file.";
const char kMessage38203[] = "Unable to start the application.  Invalid class resource.";
const char kMessage38204[] = "Unable to start the application.  No main class specified.";

// A main class absent from a sound container gives 38202, a container that is missing or can't be
// parsed gives 38203, and a main class resource that is missing or too long gives 38204. Class
// names are matched with their case, so "echoapp" doesn't find EchoApp.
INSTANTIATE_TEST_SUITE_P(
    Resources, FaultyDeliverableRun,
    ::testing::Values(
        FaultyDeliverable{"MainClassNotInTheContainer",
                          [] { return deliverableResources("Missing", echoContainer()); },
                          kMessage38202},
        FaultyDeliverable{"MainClassDiffersInCase",
                          [] { return deliverableResources("echoapp", echoContainer()); },
                          kMessage38202},
        FaultyDeliverable{"ContainerWithoutMagic",
                          [] {
                              auto container = echoContainer();
                              container[0] = 'X';
                              return deliverableResources("EchoApp", container);
                          },
                          kMessage38203},
        FaultyDeliverable{"ContainerCountTooLarge",
                          [] {
                              auto container = echoContainer();
                              // At 12 bytes an entry, this count asks for a table of 6442450944
                              // bytes. That exceeds 32 bits, where the product would wrap to
                              // 2147483648.
                              putU32(container, 4, 0x20000000);
                              return deliverableResources("EchoApp", container);
                          },
                          kMessage38203},
        FaultyDeliverable{"ContainerDataPastTheEnd",
                          [] {
                              auto container = echoContainer();
                              // 16 bytes of header, 12 of the first entry and 4 into the second
                              // make offset 32. Added to the data's offset in 32 bits, this size
                              // would wrap to 16 bytes before that offset and seem to lie inside
                              // the container.
                              putU32(container, 16 + 12 + 4, 0xFFFFFFF0);  // second dataSize
                              return deliverableResources("EchoApp", container);
                          },
                          kMessage38203},
        FaultyDeliverable{"ContainerMissing",
                          [] {
                              auto resources = deliverableResources("EchoApp", {});
                              // The container is the last of the three resources; its empty
                              // content doesn't matter, as it is dropped here.
                              resources.pop_back();
                              return resources;
                          },
                          kMessage38203},
        FaultyDeliverable{"MainClassResourceMissing",
                          [] {
                              auto resources = deliverableResources("EchoApp", echoContainer());
                              // Removes the main class and leaves the string table and a sound
                              // container.
                              resources.erase(resources.begin() + 1);
                              return resources;
                          },
                          kMessage38204},
        FaultyDeliverable{"MainClassResourceOf1025Bytes",
                          [] {
                              auto resources = deliverableResources("EchoApp", echoContainer());
                              // The added NULs leave the name EchoApp readable, so the length
                              // alone is at fault: one byte more than the launcher's 1024-byte
                              // buffer.
                              resources[1].data.resize(1025, 0);
                              return resources;
                          },
                          kMessage38204}),
    [](const auto& info) { return std::string(info.param.name); });

// The launcher reads a resource exactly as large as its buffer: a name padded
// with NULs to 1024 bytes still names the main class.
TEST(FaultyDeliverableEdge, MainClassResourceOfExactly1024BytesIsRead) {
    base::TemporaryFolder scratch{"payload-test"};
    auto resources = deliverableResources("EchoApp", echoContainer());
    resources[1].data.resize(1024, 0);
    const auto output = scratch / "Padded";
    DeliverableAssembler().writeDeliverable(LAUNCHER, resources, output);
    const ChildResult result = runDeliverable(output.string(), {"padded"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("arg 0 [padded] units 6\n"));
}

}  // namespace
}  // namespace payload
