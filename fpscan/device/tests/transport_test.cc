/*
 * Drives the vendor and SCSI transports against a simulated scanner and checks both the bytes
 * delivered and the requests made on the way. Packets given straight to the scanner prepare its
 * state without leaving a trace in the link's log, while those sent through a transport are
 * recorded. An image can be read only after a capture and then an upload, which is why
 * ScannerHolding performs the capture and each image test sends the upload packet first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fpscan/device/raw_image.h"
#include "fpscan/device/scanner_simulator.h"
#include "fpscan/device/scsi_transport.h"
#include "fpscan/device/tests/test_images.h"
#include "fpscan/device/vendor_transport.h"

namespace qz::fpscan {
namespace {

// A scanner with one finger queued, already captured so an upload sends it.
std::shared_ptr<ScannerSimulator> ScannerHolding(const std::vector<uint8_t>& raster) {
  auto images = std::make_shared<QueuedImageSource>();
  images->Push(raster);
  auto scanner = std::make_shared<ScannerSimulator>(images);
  // The last two bytes are the sum of bytes 6 to 9: 0x01 + 0x00 + 0x03 + 0x01 = 0x05. Changing the
  // instruction means changing the sum too.
  const uint8_t capture[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05};
  scanner->Receive(capture);
  return scanner;
}

// Same layout as the capture packet with 0x0A as the instruction, so the closing sum becomes 0x0E.
const uint8_t kUploadPacket[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x0A, 0x00, 0x0E};

struct VendorFixture {
  explicit VendorFixture(std::shared_ptr<ScannerSimulator> s) : scanner(std::move(s)) {
    auto link = std::make_unique<SimulatedUsbLink>(scanner);
    // The log must be fetched before the link is moved into the transport; shared ownership keeps
    // it readable afterwards.
    log = link->log();
    transport = std::make_unique<VendorTransport>(std::move(link));
  }
  std::shared_ptr<ScannerSimulator> scanner;
  std::shared_ptr<SimulatedUsbLink::Log> log;
  std::unique_ptr<VendorTransport> transport;
};

TEST(VendorTransport, ImageReadIsAnnouncedOnceAndReadInTwoHalves) {
  const std::vector<uint8_t> raster = testing::PatternRaster(1);
  VendorFixture f(ScannerHolding(raster));
  // Handed directly to the scanner, so the image read is the only announcement in the log.
  f.scanner->Receive(kUploadPacket);
  std::vector<uint8_t> image(kRawImageSize);
  ASSERT_EQ(f.transport->ReadImage(image), 0);
  EXPECT_EQ(image, raster);
  ASSERT_EQ(f.log->announcements.size(), 1u);
  const SimulatedUsbLink::Announcement& a = f.log->announcements[0];
  EXPECT_EQ(a.request, kAnnounceRequest);
  std::vector<uint8_t> expected(kAnnounceBlockSize, 0);
  expected[0] = 1;
  // 73,728 is 0x12000; only its low 16 bits, 0x2000, are announced, low byte first.
  expected[2] = 0x00;
  expected[3] = 0x20;
  expected[6] = 2;
  expected[8] = 1;
  EXPECT_EQ(a.block, expected);
  // The whole image exceeds the 65,536 bytes one pipe read may ask for, hence two reads of 36,864.
  EXPECT_EQ(f.log->bulk_in_lengths, (std::vector<int>{36864, 36864}));
}

TEST(VendorTransport, WriteAnnouncesDirectionAndLength) {
  VendorFixture f(ScannerHolding(testing::PatternRaster(0)));
  // The wait of 0 has no effect: the announcement below still carries 2000 ms, because vendor
  // writes use a fixed wait.
  ASSERT_EQ(f.transport->WritePacket(kUploadPacket, 0), 0);
  ASSERT_EQ(f.log->announcements.size(), 1u);
  EXPECT_EQ(f.log->announcements[0].block[0], 0);
  EXPECT_EQ(f.log->announcements[0].block[2], sizeof kUploadPacket);
  EXPECT_EQ(f.log->announcements[0].timeout_ms, 2000u);
  EXPECT_EQ(f.scanner->instructions().back(), kInstructionUpload);
}

TEST(VendorTransport, AnnouncementTimeoutHasAFloor) {
  VendorFixture f(ScannerHolding(testing::PatternRaster(0)));
  std::vector<uint8_t> reply(64);
  size_t received = 0;
  // Only the logged announcement matters here, so the result of the read is not checked. The wait
  // of 1 ms is raised to the floor.
  f.transport->ReadReply(reply, 1, &received);
  ASSERT_EQ(f.log->announcements.size(), 1u);
  EXPECT_EQ(f.log->announcements[0].timeout_ms, static_cast<unsigned>(kAnnounceTimeoutFloorMs));
}

TEST(VendorTransport, RefusedAnnouncementFailsWithoutTouchingThePipes) {
  VendorFixture f(ScannerHolding(testing::PatternRaster(0)));
  f.log->refuse_announcements = true;
  std::vector<uint8_t> image(kRawImageSize);
  EXPECT_EQ(f.transport->ReadImage(image), kAnnounceFailed);
  EXPECT_EQ(f.transport->WritePacket(kUploadPacket, 0), kAnnounceFailed);
  EXPECT_TRUE(f.log->bulk_in_lengths.empty());
  f.log->refuse_announcements = false;
  EXPECT_EQ(f.transport->WritePacket(kUploadPacket, 0), 0) << "the device stays usable";
}

TEST(VendorTransport, ShortHalvesAreFailures) {
  VendorFixture f(ScannerHolding(testing::PatternRaster(2)));
  f.scanner->Receive(kUploadPacket);
  // One byte less than a half, so the first pipe read succeeds but is short, and ReadImage gives
  // -1.
  f.scanner->set_send_limit(36864 - 1);
  std::vector<uint8_t> image(kRawImageSize);
  EXPECT_EQ(f.transport->ReadImage(image), -1);
  f.scanner->set_send_limit(SIZE_MAX);
  f.scanner->Receive(kUploadPacket);
  // Two bytes too many make each half 36,865, so after a full first half at most 36,863 bytes of
  // the raster remain.
  std::vector<uint8_t> too_long(kRawImageSize + 2);
  EXPECT_NE(f.transport->ReadImage(too_long), 0) << "the second half comes up short";
}

TEST(VendorTransport, PipeReadRefusesBadCountsAndGivesUpOnSilence) {
  VendorFixture f(std::make_shared<ScannerSimulator>(nullptr));
  // One byte over the largest transfer PipeRead accepts; the refusals must come before the link is
  // used.
  std::vector<uint8_t> buffer(65537);
  size_t received = 0;
  EXPECT_EQ(f.transport->PipeRead(std::span(buffer).first(0), &received), kPipeBadCount);
  EXPECT_EQ(f.transport->PipeRead(buffer, &received), kPipeBadCount);
  EXPECT_TRUE(f.log->bulk_in_lengths.empty());
  // The scanner has been sent nothing and has nothing to answer, so the read times out and ends
  // after one attempt instead of twelve.
  EXPECT_EQ(f.transport->PipeRead(std::span(buffer).first(64), &received), kPipeReadFailed);
  EXPECT_EQ(f.log->bulk_in_lengths.size(), 1u) << "a time-out is not retried";
}

// Records every SG_IO request and answers from the simulator.
class RecordingSgIoPort final : public SgIoPort {
 public:
  explicit RecordingSgIoPort(std::shared_ptr<ScannerSimulator> scanner) : inner_(std::move(scanner)) {}
  int Ioctl(sg_io_hdr_t* header) override {
    // Copied before the call is passed on, so the saved header shows the request as issued,
    // without the results filled in later.
    headers.push_back(*header);
    // The header copy holds only a pointer to the command bytes, which belong to the caller, so
    // the bytes are copied as well.
    cdbs.emplace_back(header->cmdp, header->cmdp + header->cmd_len);
    return inner_.Ioctl(header);
  }
  std::vector<sg_io_hdr_t> headers;
  std::vector<std::vector<uint8_t>> cdbs;

 private:
  SimulatedSgIoPort inner_;
};

TEST(ScsiTransport, RequestsCarryTheVendorCdbDirectionAndMillisecondTimeouts) {
  auto scanner = ScannerHolding(testing::PatternRaster(3));
  auto port = std::make_unique<RecordingSgIoPort>(scanner);
  // The transport takes ownership of the port; this pointer stays usable only while the transport
  // lives.
  RecordingSgIoPort* recorder = port.get();
  ScsiTransport transport(std::move(port));
  ASSERT_EQ(transport.WritePacket(kUploadPacket, 2000), 0);
  std::vector<uint8_t> image(kRawImageSize);
  ASSERT_EQ(transport.ReadImage(image), 0);
  std::vector<uint8_t> reply(64);
  size_t received = 0;
  transport.ReadReply(reply, 8000, &received);

  // One write, two image halves and one reply, in that order; the indexes below depend on it.
  ASSERT_EQ(recorder->headers.size(), 4u);
  const sg_io_hdr_t& write = recorder->headers[0];
  EXPECT_EQ(write.interface_id, 'S');
  EXPECT_EQ(write.cmd_len, 10);
  EXPECT_EQ(write.dxfer_direction, SG_DXFER_TO_DEV);
  EXPECT_EQ(write.dxfer_len, sizeof kUploadPacket);
  EXPECT_EQ(write.mx_sb_len, 32);
  EXPECT_EQ(write.timeout, 2000u);
  EXPECT_EQ(recorder->cdbs[0], (std::vector<uint8_t>{0x86, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (int half = 1; half <= 2; ++half) {
    EXPECT_EQ(recorder->headers[half].dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(recorder->headers[half].dxfer_len, 36864u);
    EXPECT_EQ(recorder->cdbs[half][0], 0x85);
  }
  EXPECT_EQ(recorder->headers[3].timeout, 8000u);
  EXPECT_EQ(image, testing::PatternRaster(3));
}

TEST(ScsiTransport, TransferredIsLengthLessResidueAndShortDataFails) {
  auto scanner = ScannerHolding(testing::PatternRaster(4));
  ScsiTransport transport(std::make_unique<SimulatedSgIoPort>(scanner));
  transport.WritePacket(kUploadPacket, 2000);
  // An image half of 36,864 bytes cannot fit under this limit, while the 64-byte reply further
  // down can.
  scanner->set_send_limit(1000);
  std::vector<uint8_t> image(kRawImageSize);
  EXPECT_EQ(transport.ReadImage(image), kScsiFailed);
  std::vector<uint8_t> reply(64);
  size_t received = 0;
  ASSERT_EQ(transport.ReadReply(reply, 1, &received), 0);
  EXPECT_EQ(received, 64u);
}

TEST(ScsiTransport, IdentifyWantsU3) {
  auto scanner = std::make_shared<ScannerSimulator>(nullptr);
  SimulatedSgIoPort port(scanner);
  EXPECT_EQ(IdentifyScanner(port), 0);
  // The second byte alone is wrong here, and missing in the next case; both must give 1.
  scanner->set_identity("U2");
  EXPECT_EQ(IdentifyScanner(port), 1);
  scanner->set_identity("U");
  EXPECT_EQ(IdentifyScanner(port), 1) << "a one-byte answer";
}

TEST(ScsiTransport, RefusedOrFailedRequestsAreFailures) {
  class Refusing final : public SgIoPort {
   public:
    explicit Refusing(int mode) : mode_(mode) {}
    int Ioctl(sg_io_hdr_t* header) override {
      if (mode_ == 0) return -1;
      // The info field reports success in modes 1 and 2, so the failure has to be recognised from
      // the status or the residue.
      header->info = SG_INFO_OK;
      header->status = mode_ == 1 ? 0x02 : 0;
      // A negative residue would make the count larger than the buffer: 16 - (-5) = 21.
      header->resid = mode_ == 2 ? -5 : 0;
      return 0;
    }
   private:
    int mode_;
  };
  for (int mode = 0; mode < 3; ++mode) {
    std::vector<uint8_t> buffer(16);
    // A non-zero start value proves that the failing command itself writes the zero.
    size_t transferred = 99;
    Refusing port(mode);
    EXPECT_EQ(RunScsiCommand(port, kScsiRead, true, buffer, 1, &transferred), kScsiFailed) << mode;
    EXPECT_EQ(transferred, 0u);
  }
}

}  // namespace
}  // namespace qz::fpscan
