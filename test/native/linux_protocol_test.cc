// The Linux backend's own protocol pieces: which D-Bus addresses it speaks
// to, the check that an application's own process listens at its own
// address, which reply may answer a request, and the order in which the bus
// daemon is asked for applications' processes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "linux/addresses.h"
#include "linux/ask_order.h"
#include "linux/replies.h"

namespace selection {
namespace linux_backend {
namespace {

// Each row is parsed on its own. A refused row only has to give an empty optional, while a taken
// row is also compared with the socket address byte for byte. Of a list with several entries the
// first is the one used, as the row with /tmp/first and /tmp/second shows.
TEST(OwnAddress, OnlyAUnixSocketNamedOnce) {
  struct Case {
    const char* list;
    bool taken;
    const char* path;  // what sun_path holds, "@" standing for the abstract NUL
  };
  const Case cases[] = {
      {"unix:path=/tmp/dbus-abc", true, "/tmp/dbus-abc"},
      {"unix:path=/tmp/dbus-abc,guid=0123456789abcdef", true, "/tmp/dbus-abc"},
      {"unix:abstract=/tmp/dbus-xyz,guid=01", true, "@/tmp/dbus-xyz"},
      {"unix:path=/tmp/a%20b", true, "/tmp/a b"},
      {"unix:path=/tmp/first;unix:path=/tmp/second", true, "/tmp/first"},
      {"unix:path=/tmp/a%2", false, nullptr},
      {"unix:path=/tmp/a%zz", false, nullptr},
      {"unix:path=/tmp/a b", false, nullptr},
      {"unix:path=/tmp/a%00b", false, nullptr},
      {"unix:path=/tmp/a,abstract=/b", false, nullptr},
      {"unix:path=/tmp/a,path=/tmp/b", false, nullptr},
      {"unix:path=/tmp/a,guid=1,guid=2", false, nullptr},
      {"unix:path=", false, nullptr},
      {"unix:tmpdir=/tmp", false, nullptr},
      {"unix:runtime=yes", false, nullptr},
      {"unix:path=/tmp/a,uid=0", false, nullptr},
      {"unixexec:path=/bin/sh", false, nullptr},
      {"tcp:host=localhost,port=1", false, nullptr},
      {"autolaunch:", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.list);
    std::optional<SocketAddress> parsed = ParseOwnAddress(each.list);
    ASSERT_EQ(parsed.has_value(), each.taken);
    // A refused row has a null path, so the loop must go on before a std::string is built from it.
    if (!each.taken) continue;
    std::string path(each.path);
    const bool abstract = path[0] == '@';
    if (abstract) path[0] = '\0';
    // The bytes are compared by count and not as a C string, because an abstract name begins with
    // a NUL and would read as empty.
    EXPECT_EQ(std::string(parsed->address.sun_path, path.size()), path);
    // A file path counts its closing NUL and an abstract name does not, since for an abstract
    // socket every byte within the length belongs to the name. "/tmp/dbus-abc" has 13 characters
    // and adds 14; "@/tmp/dbus-xyz" has 14 with its leading NUL and adds 14 too.
    EXPECT_EQ(parsed->length, offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
  }
  // The slash and the x's together are one byte longer than the whole of sun_path, even before a
  // closing NUL.
  std::string tooLong = "unix:path=/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
  EXPECT_FALSE(ParseOwnAddress(tooLong));
}

// One refused entry is enough to refuse the whole list, as the unixexec entry behind a plain unix
// one shows. Unlike ParseOwnAddress, this check lets tcp and nonce-tcp through.
TEST(BusAddress, NoTransportThatRunsAProgram) {
  EXPECT_TRUE(BusAddressTaken("unix:path=/run/user/1000/at-spi/bus_0,guid=1"));
  EXPECT_TRUE(BusAddressTaken("unix:abstract=/tmp/dbus-1;tcp:host=localhost,port=4"));
  EXPECT_TRUE(BusAddressTaken("nonce-tcp:host=localhost,port=4,noncefile=/tmp/n"));
  EXPECT_FALSE(BusAddressTaken("unix:path=/tmp/a;unixexec:path=/bin/sh"));
  EXPECT_FALSE(BusAddressTaken("autolaunch:"));
  EXPECT_FALSE(BusAddressTaken("launchd:env=X"));
  EXPECT_FALSE(BusAddressTaken(""));
}

// A socket this process listens at, in a folder of its own.
class Listener {
 public:
  Listener() {
    char folder[] = "/tmp/protocol-test.XXXXXX";
    // mkdtemp writes the real name over the X's, so it needs the writable local array and not a
    // string literal; folder_ keeps a copy that outlives the array.
    folder_ = mkdtemp(folder);
    path_ = folder_ + "/socket";
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // std::string::copy writes no closing NUL; the zero-filled address supplies it. The path has
    // 32 characters, which leaves room for it.
    path_.copy(address.sun_path, path_.size());
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The backlog is this small so that the eight connects in the OwnSocket test are sure to fill
    // it.
    listen(fd_, 1);
  }
  ~Listener() {
    // Closing the socket leaves its file in place, and rmdir removes only an empty folder, so the
    // file has to be unlinked before the folder goes.
    close(fd_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  std::string address() const { return "unix:path=" + path_; }
  int fd() const { return fd_; }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

TEST(OwnSocket, ServedOnlyByTheProcessNamed) {
  Listener listener;
  std::optional<SocketAddress> address = ParseOwnAddress(listener.address());
  ASSERT_TRUE(address);
  EXPECT_TRUE(ListensAt(*address, getpid()));
  // The neighbouring pid need not exist; it only has to differ from the one that listens.
  EXPECT_FALSE(ListensAt(*address, getpid() + 1));
  EXPECT_FALSE(ListensAt(*address, 0));
  // A full backlog: the connect would wait, so the address is not taken.
  int queued[8];
  for (int& fd : queued) {
    // Non-blocking, so a connect that finds the queue full fails at once and does not stop the
    // test. Nothing accepts these connections, so they hold the queue until they are closed below.
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length);
  }
  EXPECT_FALSE(ListensAt(*address, getpid()));
  for (int fd : queued) close(fd);
  // Parsing looks at the text alone, so an address whose file does not exist still parses; it is
  // the check for a listener that must fail.
  std::optional<SocketAddress> nobody = ParseOwnAddress(listener.address() + "-absent");
  ASSERT_TRUE(nobody);
  EXPECT_FALSE(ListensAt(*nobody, getpid()));
}

// Over the bus, a unique name must answer for itself and a well-known name through its owner; an
// empty owner matches no application. The daemon may answer for others, but only with an error.
// Off the bus the sender is not weighed, so a missing or different one passes.
TEST(Replies, OnlyFromWhomTheRequestWent) {
  struct Case {
    bool overBus;
    const char* destination;
    const char* owner;
    const char* sender;
    bool error;
    bool accepted;
  };
  const Case cases[] = {
      {true, ":1.7", "", ":1.7", false, true},
      {true, ":1.7", "", ":1.8", false, false},
      {true, ":1.7", "", ":1.8", true, false},
      {true, ":1.7", "", nullptr, false, false},
      {true, ":1.7", "", "", false, false},
      {true, ":1.7", "", "org.freedesktop.DBus", true, true},
      {true, ":1.7", "", "org.freedesktop.DBus", false, false},
      {true, "org.freedesktop.DBus", "", "org.freedesktop.DBus", false, true},
      {true, "org.freedesktop.DBus", "", ":1.8", false, false},
      {true, "org.a11y.atspi.Registry", ":1.2", ":1.2", false, true},
      {true, "org.a11y.atspi.Registry", ":1.2", ":1.9", false, false},
      {true, "org.a11y.atspi.Registry", "", ":1.2", false, false},
      {true, "org.a11y.atspi.Registry", "", "org.freedesktop.DBus", true, true},
      {false, ":1.7", "", nullptr, false, true},
      {false, ":1.7", "", ":1.8", false, true},
  };
  for (const Case& each : cases) {
    // The sender can be null, and appending a null pointer to a string is undefined, so the trace
    // needs a text for that case.
    SCOPED_TRACE(std::string(each.destination) + " from " + (each.sender ? each.sender : "(none)"));
    EXPECT_EQ(ReplyAccepted(each.overBus, each.destination, each.owner, each.sender, each.error), each.accepted);
  }
}

TEST(AskOrder, NamesInTheOrderTheirConnectionsWereMade) {
  std::vector<std::string> names = {":1.10", "org.a11y.atspi.Registry", ":1.9", ":2.1", ":1.x", ":1.100", ":1.",
                                    ":1.0"};
  // The numbers are compared as numbers: as text, ":1.10" would come before ":1.9". Names that
  // give no number go last and keep the order they came in, here the registry, ":1.x" and ":1.".
  SortByConnection(names);
  const std::vector<std::string> expected = {":1.0",  ":1.9",  ":1.10", ":1.100", ":2.1",
                                             "org.a11y.atspi.Registry", ":1.x", ":1."};
  EXPECT_EQ(names, expected);
  // Twenty nines do not fit in 64 bits, so such a name ranks with those that have no number
  // instead of wrapping round to a small one.
  EXPECT_EQ(ConnectionNumber(":1.99999999999999999999"), ConnectionNumber("other"));
}

TEST(AskOrder, ASampleSpreadOverTheNamesWithTheEnds) {
  struct Case {
    size_t count;
    std::vector<size_t> sample;
  };
  const Case cases[] = {
      {0, {}},
      {1, {0}},
      {2, {0, 1}},
      {5, {0, 2, 4}},
      {9, {0, 4, 8}},
      {10, {0, 3, 6, 9}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.count);
    // In these rows the sample is as long as the square root of the count, rounded up: 5 names
    // give 3 positions and 10 give 4. The larger case below gives 15 for 201.
    EXPECT_EQ(SpreadSample(each.count), each.sample);
  }
  const std::vector<size_t> many = SpreadSample(201);
  EXPECT_EQ(many.size(), 15u);
  EXPECT_EQ(many.front(), 0u);
  EXPECT_EQ(many.back(), 200u);
}

TEST(AskOrder, WhereTheStartTimesBracketTheProcess) {
  struct Case {
    const char* what;
    std::vector<Sampled> sampled;
    uint64_t start;
    std::vector<size_t> positions;
  };
  const Case cases[] = {
      {"between two", {{0, 10}, {5, 20}, {10, 30}}, 25, {6, 7, 8, 9}},
      {"as old as one: both sides", {{0, 10}, {5, 20}, {10, 30}}, 20, {1, 2, 3, 4, 6, 7, 8, 9}},
      {"older than all", {{2, 10}, {5, 20}}, 5, {0, 1}},
      {"newer than all", {{0, 10}, {3, 20}}, 25, {4, 5, 6, 7, 8, 9, 10}},
      {"out of order", {{10, 30}, {0, 10}, {5, 40}}, 35, {1, 2, 3, 4, 6, 7, 8, 9}},
      {"none sampled", {}, 5, {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    // There are 11 names, so positions run from 0 to 10. A start of 25 lies between 20 at position
    // 5 and 30 at position 10, which leaves 6 to 9; the sampled positions themselves are not given
    // again.
    EXPECT_EQ(Bracketed(each.sampled, each.start, 11), each.positions);
  }
  // The end is where the names end, even where a sample claims to be beyond.
  EXPECT_EQ(Bracketed({{0, 10}, {20, 20}}, 15, 4), (std::vector<size_t>{1, 2, 3}));
}

}  // namespace
}  // namespace linux_backend
}  // namespace selection
