// The USB operations over an entry table of the test's own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "board/facts.h"
#include "board/commands.h"
#include "link/usb/ftdi.h"

namespace {

using namespace ftdi;
using namespace d2xx;

// Eleven bytes, as a board frame is.
using Message = std::array<std::uint8_t, 11>;

// One device as FakeGet copies it into a list node: both strings are raw bytes, embedded NULs
// included, and FakeGet copies at most 64 and 16 of them into a node it has zeroed first.
struct Listed {
  std::string description;  // raw bytes, cut at 64
  std::string serial;       // raw bytes, cut at 16
};

// What the fake library lists and answers, and what it was asked.
struct FakeDriver {
  // Listed in the order FakeGet hands them out, so position decides which device is examined
  // first.
  std::vector<Listed> devices;
  // Each status is what the matching fake returns; all start at FT_OK so a case changes only the
  // step it means to fail.
  FT_STATUS createStatus = FT_OK, getStatus = FT_OK, openStatus = FT_OK, settingStatus = FT_OK,
            writeStatus = FT_OK;
  // When set, reportedCount replaces devices.size() as FakeCreate's count, and writtenBackCount
  // replaces the number of filled nodes as FakeGet's returned count, so the library can claim more
  // or fewer entries than exist.
  std::optional<DWORD> reportedCount, writtenBackCount;
  // FakeWrite reports this regardless of the bytes it was given; 11 is a whole frame, so any
  // smaller value makes a short write.
  DWORD writtenCount = 11;
  // Names of the fakes in call order; the tests compare the whole sequence, so an extra or missing
  // call fails them.
  std::vector<std::string> calls;
  // The count FakeGet received, that is, how many nodes the caller allocated.
  DWORD listRoom = 0;
  std::string openedWith;
  DWORD openFlags = 0;
  // Values from Baud, Data and Flow, flattened in call order: one for the rate, then three for
  // each of the other two.
  std::vector<unsigned> settings;
  // Only the last write is kept; each write replaces it.
  std::string written;
};
// One global, because the entry points are plain functions with no context argument; SetUp resets
// it before each test and each case.
FakeDriver fake;
// Only its address is used, as the handle FakeOpen gives out.
int boardHandle;

// The count is written only on success, so a failing status leaves the caller's variable as it
// was.
FT_STATUS D2XX_API FakeCreate(DWORD* count) {
  fake.calls.push_back("Create");
  if (fake.createStatus == FT_OK) {
    *count = fake.reportedCount.value_or(static_cast<DWORD>(fake.devices.size()));
  }
  return fake.createStatus;
}
// Fills min(room given, devices) nodes; with room 1 and two devices only the first is filled.
// Zeroing each node first makes a description shorter than 64 or a serial shorter than 16 end in
// NUL.
FT_STATUS D2XX_API FakeGet(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  fake.calls.push_back("Get");
  fake.listRoom = *count;
  DWORD filled = 0;
  for (; filled < *count && filled < fake.devices.size(); ++filled) {
    const Listed& d = fake.devices[filled];
    std::memset(&list[filled], 0, sizeof list[filled]);
    std::memcpy(list[filled].Description, d.description.data(),
                std::min<std::size_t>(d.description.size(), 64));
    std::memcpy(list[filled].SerialNumber, d.serial.data(),
                std::min<std::size_t>(d.serial.size(), 16));
  }
  *count = fake.writtenBackCount.value_or(filled);
  return fake.getStatus;
}
FT_STATUS D2XX_API FakeOpen(void* arg, DWORD flags, FT_HANDLE* handle) {
  fake.calls.push_back("Open");
  // The argument is read as a C string, so openedWith stops at its first NUL.
  fake.openedWith = static_cast<const char*>(arg);
  fake.openFlags = flags;
  // The handle is set only on success, leaving it untouched when opening fails.
  if (fake.openStatus == FT_OK) *handle = &boardHandle;
  return fake.openStatus;
}
FT_STATUS D2XX_API FakeBaud(FT_HANDLE, ULONG baud) {
  fake.calls.push_back("Baud");
  fake.settings.push_back(baud);
  return fake.settingStatus;
}
FT_STATUS D2XX_API FakeData(FT_HANDLE, UCHAR bits, UCHAR stop, UCHAR parity) {
  fake.calls.push_back("Data");
  fake.settings.insert(fake.settings.end(), {bits, stop, parity});
  return fake.settingStatus;
}
FT_STATUS D2XX_API FakeFlow(FT_HANDLE, USHORT flow, UCHAR xon, UCHAR xoff) {
  fake.calls.push_back("Flow");
  fake.settings.insert(fake.settings.end(), {flow, xon, xoff});
  return fake.settingStatus;
}
// Exactly count bytes are recorded, NULs included, whatever writtenCount claims.
FT_STATUS D2XX_API FakeWrite(FT_HANDLE, void* buffer, DWORD count, DWORD* written) {
  fake.calls.push_back("Write");
  fake.written.assign(static_cast<const char*>(buffer), count);
  *written = fake.writtenCount;
  return fake.writeStatus;
}
FT_STATUS D2XX_API FakeClose(FT_HANDLE) {
  fake.calls.push_back("Close");
  return FT_OK;
}
// The bit-mode fakes only record the call; no expected sequence here contains them.
FT_STATUS D2XX_API FakeGetBitMode(FT_HANDLE, UCHAR*) {
  fake.calls.push_back("GetBitMode");
  return FT_OK;
}
FT_STATUS D2XX_API FakeSetBitMode(FT_HANDLE, UCHAR, UCHAR) {
  fake.calls.push_back("SetBitMode");
  return FT_OK;
}

// The braces fill EntryPoints by position, so each fake must stay in the place of the entry it
// stands for.
EntryPoints AllEntries() {
  return {FakeOpen,  FakeBaud, FakeGetBitMode, FakeSetBitMode, FakeClose,
          FakeWrite, FakeData, FakeFlow,       FakeCreate,     FakeGet};
}

// The description the board is found by, and the serial the delivery tests expect to be opened.
const Listed BoardListed{"Tablica kursow", "QV000001"};
// The board's line settings in the form WriteToBoard takes, for calling it directly.
constexpr LineSettings BoardLine{board::Line.bitsPerSecond, board::Line.dataBits,
                                 board::Line.stopBits, board::Line.xonChar, board::Line.xoffChar};

// One frame as the command sends it: the link to the board opened, given
// the frame once, closed.
void DeliverOverUsb(const Message& frame) {
  board::Link link;
  board::DeliverFrame(link, 0, frame);
}

class UsbLink : public testing::Test {
protected:
  // Tests with a table of cases call this again per case, so no status, count or call record leaks
  // from one case into the next.
  void SetUp() override {
    fake = FakeDriver{};
    fake.devices = {BoardListed};
    DriverEntryPoints = AllEntries();
  }
  // Leaves the entry table empty, so later tests start with no library.
  void TearDown() override { DriverEntryPoints = {}; }
};

using Calls = std::vector<std::string>;
// One delivered frame: list the devices, open, set rate, data format and flow, write, close.
const Calls WholeDelivery{"Create", "Get", "Open", "Baud", "Data", "Flow", "Write", "Close"};

struct DeliveryCase {
  std::string situation;
  std::function<void()> arrange;
  Calls calls;
};

// Each case breaks one step; the expected calls end at that step, with Close added only once a
// handle exists. So a failed FT_OpenEx ends at "Open", a missing setting function closes right
// after "Open", and failing settings or writes still run to "Close". A count of 0x80000000 stops
// after "Create", as it lies beyond the signed range.
TEST_F(UsbLink, DeliveryStopsQuietlyAtEachFailure) {
  const DeliveryCase cases[] = {
      {"a board", [] {}, WholeDelivery},
      {"no library", [] { DriverEntryPoints = {}; }, {}},
      {"no FT_CreateDeviceInfoList",
       [] { DriverEntryPoints.FT_CreateDeviceInfoList = nullptr; },
       {}},
      {"FT_CreateDeviceInfoList fails", [] { fake.createStatus = 4; }, {"Create"}},
      {"no device", [] { fake.devices.clear(); }, {"Create"}},
      {"a count beyond the signed range", [] { fake.reportedCount = 0x80000000u; }, {"Create"}},
      {"no FT_GetDeviceInfoList",
       [] { DriverEntryPoints.FT_GetDeviceInfoList = nullptr; },
       {"Create"}},
      {"FT_GetDeviceInfoList fails", [] { fake.getStatus = 4; }, {"Create", "Get"}},
      {"first device no board",
       [] {
         // The board is listed second; the expected calls end after "Get", so it is never opened,
         // like the capacity-1 case of the FindBoards test.
         fake.devices = {{"FT232R USB UART", "A1"}, BoardListed};
       },
       {"Create", "Get"}},
      {"no FT_OpenEx", [] { DriverEntryPoints.FT_OpenEx = nullptr; }, {"Create", "Get"}},
      {"serial starts with NUL",
       [] {
         // A serial starting with NUL reads as empty, and an empty serial makes no open call, as
         // the OpenBySerial test also shows.
         fake.devices = {{"Tablica kursow", std::string("\0QV", 3)}};
       },
       {"Create", "Get"}},
      {"FT_OpenEx fails", [] { fake.openStatus = 3; }, {"Create", "Get", "Open"}},
      {"no FT_SetBaudRate",
       [] { DriverEntryPoints.FT_SetBaudRate = nullptr; },
       {"Create", "Get", "Open", "Close"}},
      {"no FT_SetDataCharacteristics",
       [] { DriverEntryPoints.FT_SetDataCharacteristics = nullptr; },
       {"Create", "Get", "Open", "Close"}},
      {"no FT_SetFlowControl",
       [] { DriverEntryPoints.FT_SetFlowControl = nullptr; },
       {"Create", "Get", "Open", "Close"}},
      {"no FT_Write",
       [] { DriverEntryPoints.FT_Write = nullptr; },
       {"Create", "Get", "Open", "Close"}},
      {"settings fail", [] { fake.settingStatus = 4; }, WholeDelivery},
      {"write fails", [] { fake.writeStatus = 4; }, WholeDelivery},
      {"write short", [] { fake.writtenCount = 3; }, WholeDelivery},
      {"no FT_Close",
       [] { DriverEntryPoints.FT_Close = nullptr; },
       {"Create", "Get", "Open", "Baud", "Data", "Flow", "Write"}},
      {"no bit-mode functions",
       [] {
         DriverEntryPoints.FT_GetBitMode = nullptr;
         DriverEntryPoints.FT_SetBitMode = nullptr;
       },
       WholeDelivery},
  };
  for (const auto& c : cases) {
    SetUp();
    c.arrange();
    // The frame's bytes do not affect which calls are made.
    DeliverOverUsb(Message{4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5});
    EXPECT_EQ(fake.calls, c.calls) << c.situation;
  }
}

TEST_F(UsbLink, ABoardGetsTheFrameOnceAt1200Baud8N1WithoutFlowControl) {
  const Message frame{32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  DeliverOverUsb(frame);
  EXPECT_EQ(fake.openedWith, "QV000001");
  EXPECT_EQ(fake.openFlags, FT_OPEN_BY_SERIAL_NUMBER);
  // 1200, then 8 data bits; in D2XX the three zeros are one stop bit, no parity and no flow
  // control, followed by XON 0x11 and XOFF 0x13.
  EXPECT_EQ(fake.settings, (std::vector<unsigned>{1200, 8, 0, 0, 0, 0x11, 0x13}));
  EXPECT_EQ(fake.written, std::string(reinterpret_cast<const char*>(frame.data()), 11));
  // The list is allocated for the one device counted.
  EXPECT_EQ(fake.listRoom, 1u);
}

TEST_F(UsbLink, TheFirstOfTwoBoardsGetsTheFrame) {
  // With two boards the first in list order is the one opened.
  fake.devices = {{"Tablica kursow", "FIRST"}, {"Tablica kursow", "SECOND"}};
  DeliverOverUsb(Message{});
  EXPECT_EQ(fake.openedWith, "FIRST");
}

TEST_F(UsbLink, OneOpenCarriesSeveralFramesEachWithItsLine) {
  board::Link link;
  ASSERT_EQ(link.Open(0), board::LinkStatus::Delivered);
  const Message second{7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(link.Send(Message{}).status, board::LinkStatus::Delivered);
  EXPECT_EQ(link.Send(second).status, board::LinkStatus::Delivered);
  link.Close();
  // One open and one close around both frames, but rate, format and flow are set again before each
  // write.
  EXPECT_EQ(fake.calls, (Calls{"Create", "Get", "Open", "Baud", "Data", "Flow", "Write", "Baud",
                               "Data", "Flow", "Write", "Close"}));
  // Holds only the second frame, since each write replaces the record.
  EXPECT_EQ(fake.written, std::string(reinterpret_cast<const char*>(second.data()), 11));
}

TEST_F(UsbLink, SendFailuresComeBackAsValues) {
  struct Case {
    std::string situation;
    std::function<void()> arrange;
    board::LinkStatus opened;
    board::SendOutcome sent;
  };
  using enum board::LinkStatus;
  // Send after a failed Open still answers with a status instead of throwing; a short write
  // reports how many bytes were taken, 3 here, and a missing FT_Write counts as a short write of
  // 0.
  const Case cases[] = {
      {"a board", [] {}, Delivered, {Delivered, 0}},
      {"no device", [] { fake.devices.clear(); }, UsbBoardNotReached, {UsbBoardNotReached, 0}},
      {"FT_OpenEx fails", [] { fake.openStatus = 3; }, UsbBoardNotReached, {UsbBoardNotReached, 0}},
      {"write short", [] { fake.writtenCount = 3; }, Delivered, {UsbWriteShort, 3}},
      {"no FT_Write", [] { DriverEntryPoints.FT_Write = nullptr; }, Delivered, {UsbWriteShort, 0}},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    board::Link link;
    EXPECT_EQ(link.Open(0), c.opened) << c.situation;
    const board::SendOutcome sent = link.Send(Message{});
    EXPECT_EQ(sent.status, c.sent.status) << c.situation;
    EXPECT_EQ(sent.taken, c.sent.taken) << c.situation;
  }
}

struct MatchCase {
  std::string situation;
  std::vector<Listed> devices;
  std::int32_t capacity;
  std::int32_t boards;
  std::vector<std::string> serials;  // the slots filled, as 16 raw bytes each
};

// Cuts or pads the serial to the 16 bytes of a slot, padding with NUL: "A" becomes "A" and fifteen
// NULs.
std::string Slot(const std::string& serial) {
  std::string slot = serial.substr(0, 16);
  slot.resize(16, '\0');
  return slot;
}

// The description must match exactly, so case, a trailing blank, extra or missing letters and 64
// bytes without a NUL all fail, while bytes after a NUL are ignored. Serials are copied as all 16
// raw bytes, even past a NUL.
TEST_F(UsbLink, FindBoardsExaminesOnlyAsManyDevicesAsItsCapacity) {
  const std::string sixtyFour = "Tablica kursow" + std::string(50, 'x');
  const MatchCase cases[] = {
      {"exact", {BoardListed}, 1, 1, {Slot("QV000001")}},
      {"other case", {{"tablica kursow", "A"}}, 1, 0, {}},
      {"trailing blank", {{"Tablica kursow ", "A"}}, 1, 0, {}},
      {"longer", {{"Tablica kursowy", "A"}}, 1, 0, {}},
      {"shorter", {{"Tablica kurso", "A"}}, 1, 0, {}},
      {"64 characters, no NUL", {{sixtyFour, "A"}}, 1, 0, {}},
      {"bytes after the NUL", {{std::string("Tablica kursow\0zz", 17), "A"}}, 1, 1, {Slot("A")}},
      {"serial of 16 without NUL",
       {{"Tablica kursow", "0123456789ABCDEF"}},
       1,
       1,
       {Slot("0123456789ABCDEF")}},
      {"serial bytes after its NUL kept",
       {{"Tablica kursow", std::string("AB\0CD", 5)}},
       1,
       1,
       {Slot(std::string("AB\0CD", 5))}},
      {"board second, capacity 1", {{"Other", "A"}, {"Tablica kursow", "B"}}, 1, 0, {}},
      {"board second, capacity 2", {{"Other", "A"}, {"Tablica kursow", "B"}}, 2, 1, {Slot("B")}},
      {"two boards, capacity 2",
       {{"Tablica kursow", "A"}, {"Tablica kursow", "B"}},
       2,
       2,
       {Slot("A"), Slot("B")}},
      {"capacity 0", {BoardListed}, 0, 0, {}},
      {"negative capacity", {BoardListed}, -3, 0, {}},
  };
  for (const auto& c : cases) {
    SetUp();
    fake.devices = c.devices;
    // Three slots prefilled with '#': cases expect at most two, so the slot after the last
    // expected one shows any extra write.
    std::vector<SerialNumberSlot> slots(3);
    for (auto& s : slots) s.fill('#');
    EXPECT_EQ(FindBoards(slots.data(), c.capacity, board::Description), c.boards) << c.situation;
    for (std::size_t i = 0; i < c.serials.size(); ++i) {
      EXPECT_EQ(std::string(slots[i].data(), 16), c.serials[i]) << c.situation;
    }
    EXPECT_EQ(slots[c.serials.size()][0], '#') << c.situation << ": a slot too many";
    // Even with capacity 0 or negative, both listing calls are still made.
    EXPECT_EQ(fake.calls, (Calls{"Create", "Get"})) << c.situation;
  }
}

TEST_F(UsbLink, FindBoardsReadsNoRecordBeyondThoseItAllocated) {
  // The library claims more entries than it was given room for: only the
  // allocated ones are looked at (AddressSanitizer shows any read past them).
  fake.devices = {{"Other", "A"}, {"Tablica kursow", "B"}};
  // The library counts one entry but then claims 1000 back; only the one node allocated, "Other",
  // is examined, so no board is found.
  fake.reportedCount = 1;
  fake.writtenBackCount = 1000;
  SerialNumberSlot slots[2];
  EXPECT_EQ(FindBoards(slots, 2, board::Description), 0);
  EXPECT_EQ(fake.listRoom, 1u);

  fake.writtenBackCount = 0xFFFFFFFFu;
  fake.calls.clear();
  EXPECT_EQ(FindBoards(slots, 2, board::Description), 0);

  // Zero entries claimed back means nothing is examined, even though two were counted.
  fake.writtenBackCount = 0;
  fake.reportedCount = 2;
  EXPECT_EQ(FindBoards(slots, 2, board::Description), 0);
}

TEST_F(UsbLink, CountAndFindReportTheirFailureValues) {
  SerialNumberSlot slot;
  fake.createStatus = 1;
  // Failing to count gives -1 from both; failing only the list still lets CountDevices answer,
  // since it needs just the count, while FindBoards gives -2.
  EXPECT_EQ(CountDevices(), -1);
  EXPECT_EQ(FindBoards(&slot, 1, board::Description), -1);
  fake.createStatus = FT_OK;
  fake.getStatus = 1;
  EXPECT_EQ(CountDevices(), 1);
  EXPECT_EQ(FindBoards(&slot, 1, board::Description), -2);
  fake.devices.clear();
  EXPECT_EQ(FindBoards(&slot, 1, board::Description), 0);
}

TEST_F(UsbLink, OpenBySerialPassesAtMost49Characters) {
  const std::string sixty(60, 'S');
  // Serials are cut to 49 characters before opening.
  EXPECT_NE(OpenBySerial(sixty), nullptr);
  EXPECT_EQ(fake.openedWith, std::string(49, 'S'));
  EXPECT_NE(OpenBySerial(std::string(49, 'T')), nullptr);
  EXPECT_EQ(fake.openedWith, std::string(49, 'T'));
  // The buffer is refilled, never left with an earlier serial's tail.
  EXPECT_NE(OpenBySerial("AB"), nullptr);
  EXPECT_EQ(fake.openedWith, "AB");

  fake.calls.clear();
  // An empty serial returns no handle and makes no library call.
  EXPECT_EQ(OpenBySerial(""), nullptr);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(UsbLink, WriteToBoardWithoutAHandleMakesNoCall) {
  // Without a handle the result is -1 and nothing is called; otherwise it is the count the library
  // reports, 11 or 5 here.
  EXPECT_EQ(WriteToBoard(nullptr, BoardLine, "x", 1), -1);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(WriteToBoard(&boardHandle, BoardLine, "12345678901", 11), 11);
  fake.writtenCount = 5;
  EXPECT_EQ(WriteToBoard(&boardHandle, BoardLine, "12345678901", 11), 5);
}

TEST_F(UsbLink, UnloadWithoutALibraryDoesNothing) {
  // With an empty entry table, unloading and closing must still return without failure.
  DriverEntryPoints = {};
  EXPECT_NO_FATAL_FAILURE(UnloadDriver());
  EXPECT_NO_FATAL_FAILURE(CloseDevice(&boardHandle));
}

}  // namespace
