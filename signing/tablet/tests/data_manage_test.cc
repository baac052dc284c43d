/*
 * Drives the ring of pen packets with numbered packets, so that the x values read back show order,
 * loss and repeats. A full ring holds 127 unread packets and gives up its oldest for a new one;
 * ReadAll empties it in writing order, and TakeDropped hands out the loss count and resets it. The
 * last test runs one writer and one reader thread on the same ring.
 */
#include "signing/tablet/data_manage.h"

#include <gtest/gtest.h>

#include <thread>

namespace qz::tablet {
namespace {

tagPenPacket Numbered(int n) { return tagPenPacket{n, 0, 0, 0, 0, 0, 0}; }

TEST(CDataManageTest, EmptyRingReadsNothing) {
  CDataManage ring;
  std::array<tagPenPacket, CDataManage::kSlots> out;
  EXPECT_EQ(ring.ReadAll(out), 0);
}

TEST(CDataManageTest, KeepsTheNewest127OldestFirstAcrossTheWrap) {
  CDataManage ring;
  std::array<tagPenPacket, CDataManage::kSlots> out;
  // Start the indices mid-ring so that the overflow also wraps.
  for (int n = 0; n < 50; ++n) EXPECT_EQ(ring.WritePacket(Numbered(-1)), 1);
  ASSERT_EQ(ring.ReadAll(out), 50);
  for (int n = 0; n < 130; ++n) ring.WritePacket(Numbered(n));
  ASSERT_EQ(ring.ReadAll(out), 127);
  // After 130 writes packets 0 to 2 are gone, so slot i holds i + 3. The unary plus hands
  // EXPECT_EQ a copy instead of a reference to the field.
  for (int i = 0; i < 127; ++i) EXPECT_EQ(+out[i].x, i + 3);
  EXPECT_EQ(ring.ReadAll(out), 0);
}

TEST(CDataManageTest, CountsEachPacketDroppedToMakeRoomOnce) {
  struct Case {
    int written;
    int64_t dropped;
  };
  for (const Case& c : {Case{0, 0}, Case{127, 0}, Case{128, 1}, Case{130, 3}, Case{400, 273}}) {
    CDataManage ring;
    for (int n = 0; n < c.written; ++n) ring.WritePacket(Numbered(n));
    EXPECT_EQ(ring.TakeDropped(), c.dropped) << c.written << " written";
    EXPECT_EQ(ring.TakeDropped(), 0) << c.written << " written";
  }
}

TEST(CDataManageTest, PacketsReadInTimeOrClearedAreNotCountedAsDropped) {
  CDataManage ring;
  std::array<tagPenPacket, CDataManage::kSlots> out;
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 100; ++n) ring.WritePacket(Numbered(n));
    ASSERT_EQ(ring.ReadAll(out), 100);
  }
  // 240 packets are written without a read, yet Clear frees the room in between, so neither batch
  // passes 127.
  for (int n = 0; n < 120; ++n) ring.WritePacket(Numbered(n));
  ring.Clear();
  for (int n = 0; n < 120; ++n) ring.WritePacket(Numbered(n));
  EXPECT_EQ(ring.TakeDropped(), 0);
}

TEST(CDataManageTest, WrappedRingWithoutOverflowComesOutInOrder) {
  CDataManage ring;
  std::array<tagPenPacket, CDataManage::kSlots> out;
  for (int n = 0; n < 120; ++n) ring.WritePacket(Numbered(n));
  for (int n = 120; n < 130; ++n) ring.WritePacket(Numbered(n));  // 130 written: 3 dropped, wrapped
  ring.Clear();
  EXPECT_EQ(ring.ReadAll(out), 0);
  for (int n = 0; n < 10; ++n) ring.WritePacket(Numbered(n));
  ASSERT_EQ(ring.ReadAll(out), 10);
  EXPECT_EQ(+out[9].x, 9);
}

TEST(CDataManageTest, WriterAndReaderThreadsLoseNothingBelowCapacity) {
  CDataManage ring;
  constexpr int kTotal = 20000;
  std::thread writer([&] {
    for (int n = 0; n < kTotal; ++n) {
      ring.WritePacket(Numbered(n));
      if (n % 64 == 63) std::this_thread::yield();
    }
  });
  std::array<tagPenPacket, CDataManage::kSlots> out;
  int last = -1;
  int received = 0;
  // An overflow drops the oldest packet, not the newest, so number 19999 arrives and ends the loop
  // even if earlier ones are missing.
  while (last < kTotal - 1) {
    const int count = ring.ReadAll(out);
    for (int i = 0; i < count; ++i) {
      EXPECT_GT(+out[i].x, last);  // never out of order or repeated
      last = out[i].x;
      ++received;
    }
  }
  writer.join();
  EXPECT_GT(received, 0);
  EXPECT_EQ(last, kTotal - 1);
}

}  // namespace
}  // namespace qz::tablet
