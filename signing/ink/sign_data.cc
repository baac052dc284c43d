/*
 * Converts between the point store's records and the sign data byte layout: five 32-bit header
 * fields, then 7 bytes per record. Parsing checks the header, then the record count, then the
 * drawing cost, and returns nothing at the first failure.
 */
#include "signing/ink/sign_data.h"

#include "base/byte_io.h"
#include "signing/ink/drawing_work.h"

namespace qz::ink {

std::vector<uint8_t> EncodeSignData(const SignDataHeader& header, std::span<const tagPenPoint> records) {
  std::vector<uint8_t> out;
  out.reserve(kSignDataHeaderBytes + kPenPointBytes * records.size());
  base::ByteWriter writer(&out);
  writer.WriteI32(header.pressure_levels);
  writer.WriteI32(header.width_level);
  writer.WriteI32(header.canvas_width);
  writer.WriteI32(header.canvas_height);
  // The count comes from the records; header.record_count is not used here.
  writer.WriteI32(static_cast<int32_t>(records.size()));
  // Fields are written one by one because the struct in memory may hold padding.
  for (const tagPenPoint& p : records) {
    writer.WriteU8(p.type);
    writer.WriteU16(p.x);
    writer.WriteU16(p.y);
    writer.WriteU16(p.word);
  }
  return out;
}

std::optional<ParsedSignData> ParseSignData(std::span<const uint8_t> data) {
  base::ByteReader reader(data);
  ParsedSignData parsed;
  SignDataHeader& h = parsed.header;
  reader.ReadI32(&h.pressure_levels);
  reader.ReadI32(&h.width_level);
  reader.ReadI32(&h.canvas_width);
  reader.ReadI32(&h.canvas_height);
  reader.ReadI32(&h.record_count);
  if (!reader.ok()) return std::nullopt;
  if (h.canvas_width < 1 || h.canvas_width > kMaxSignCanvasWidth) return std::nullopt;
  if (h.canvas_height < 1 || h.canvas_height > kMaxSignCanvasHeight) return std::nullopt;
  if (h.pressure_levels < 1 || h.pressure_levels > kMaxPressureLevels) return std::nullopt;
  if (h.width_level < 0 || h.width_level > kMaxWidthField) return std::nullopt;

  // A negative count reads as no records, though the header returned keeps the value as read.
  const size_t count = h.record_count <= 0 ? 0 : static_cast<size_t>(h.record_count);
  // Checked before resize so that a short input cannot claim a huge allocation; dividing avoids
  // overflow. With 20 bytes left, at most 2 records are accepted.
  if (count > reader.remaining() / kPenPointBytes || static_cast<int64_t>(count) > kMaxSignWork) return std::nullopt;
  parsed.records.resize(count);
  for (tagPenPoint& p : parsed.records) {
    reader.ReadU8(&p.type);
    reader.ReadU16(&p.x);
    reader.ReadU16(&p.y);
    reader.ReadU16(&p.word);
    // Restores the zero word that a colour record has by definition.
    if (IsType(p, PenPointType::kColor)) p.word = 0;
  }
  // Few bytes can still describe costly drawing, so the work is bounded as well as the count.
  if (DrawingWork(parsed.records, h.canvas_width, h.canvas_height) > kMaxSignWork) return std::nullopt;
  return parsed;
}

}  // namespace qz::ink
