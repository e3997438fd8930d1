/*
 * Builds the file in one growing buffer whose index is the file offset. Body writes go through Raw
 * or Fill, which demand an open chunk and room under the limit, and chunk lengths are filled in
 * when the chunk closes. References are written as zero and recorded as fixups; Finish patches
 * them once labels and string records have offsets. The first error is kept and stops later
 * writes, so callers can issue a run of calls and check once. The debug chunk writers at the end
 * use only the public interface.
 */
#include "datafile_writer.h"

#include <cstdio>
#include <cstring>

namespace tools {

bool IsValidChunkTag(std::string_view tag) {
  if (tag.size() != 4) return false;
  for (char c : tag) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Starts with the 8-byte header already in place, so the first chunk begins at offset 8. Its
// length stays zero until Finish, and a larger size_limit is lowered to the format's maximum.
DataFileWriter::DataFileWriter(uint64_t size_limit) : limit_(size_limit < kMaxDataFileSize ? size_limit : kMaxDataFileSize) {
  static const uint8_t kForm[8] = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
  buf_.assign(kForm, kForm + 8);
}

void DataFileWriter::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

bool DataFileWriter::Room(size_t n) {
  if (!error_.empty()) return false;
  // Testing n first keeps limit_ - n from wrapping. With a limit of 20 and 16 bytes written, 4
  // more fit and 5 do not.
  if (n > limit_ || buf_.size() > limit_ - n) {
    Fail("data file would pass " + std::to_string(limit_) + " bytes: u32 offsets cannot reach past 4 GiB");
    return false;
  }
  return true;
}

void DataFileWriter::Raw(const void* p, size_t n) {
  if (!error_.empty()) return;
  if (chunk_start_ == kNone) {
    Fail("body write outside a chunk at offset " + std::to_string(buf_.size()));
    return;
  }
  if (!Room(n)) return;
  const auto* b = static_cast<const uint8_t*>(p);
  buf_.insert(buf_.end(), b, b + n);
}

void DataFileWriter::Fill(size_t count, uint8_t byte) {
  if (!error_.empty()) return;
  if (chunk_start_ == kNone) {
    Fail("fill outside a chunk at offset " + std::to_string(buf_.size()));
    return;
  }
  if (!Room(count)) return;
  buf_.resize(buf_.size() + count, byte);
}

void DataFileWriter::Align(uint32_t alignment, uint8_t fill) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    Fail("alignment " + std::to_string(alignment) + " is not a power of two");
    return;
  }
  // The outer mask turns a full step into zero. At offset 13 with alignment 8 the pad is 8 - 5 =
  // 3; at offset 16 it is 8 & 7 = 0. Offsets count from the start of the file, not of the chunk
  // body.
  const size_t pad = (alignment - (buf_.size() & (alignment - 1))) & (alignment - 1);
  if (pad) Fill(pad, fill);
}

void DataFileWriter::PatchU32(uint64_t offset, uint32_t value) {
  if (!error_.empty()) return;
  // Offsets below 8 are refused because the file header belongs to Finish. The size is compared
  // before subtracting so the difference cannot wrap.
  if (offset < 8 || offset > buf_.size() || buf_.size() - offset < 4) {
    Fail("patch at offset " + std::to_string(offset) + " is outside the written bytes");
    return;
  }
  std::memcpy(buf_.data() + offset, &value, 4);
}

bool DataFileWriter::BeginChunk(std::string_view tag) {
  if (!IsValidChunkTag(tag)) {
    std::string shown;
    for (unsigned char c : tag) {
      if (c >= 0x20 && c < 0x7F) shown += char(c);
      else { char hex[5]; std::snprintf(hex, sizeof hex, "\\x%02X", c); shown += hex; }
    }
    Fail("chunk tag \"" + shown + "\" is not four ASCII letters or digits");
    return false;
  }
  BeginChunkRaw(tag.data());
  return error_.empty();
}

void DataFileWriter::BeginChunkRaw(const char tag[4]) {
  if (!error_.empty()) return;
  // The open chunk must close before the new header is added, or its length would count those
  // bytes.
  if (chunk_start_ != kNone) EndChunk();
  if (!Room(8)) return;
  chunk_start_ = buf_.size();
  // EndChunk clears chunk_start_, so this copy is what lets Finish find the last header for
  // Damage.
  last_chunk_ = chunk_start_;
  buf_.insert(buf_.end(), tag, tag + 4);
  buf_.insert(buf_.end(), 4, 0);
}

void DataFileWriter::EndChunk() {
  if (chunk_start_ == kNone) return;
  // The 8 bytes of tag and length are not counted: a chunk starting at 8 in a 28-byte buffer has
  // length 12.
  const uint64_t length = buf_.size() - chunk_start_ - 8;  // below 4 GiB: the size limit holds it
  const uint32_t l32 = uint32_t(length);
  std::memcpy(buf_.data() + chunk_start_ + 4, &l32, 4);
  chunk_start_ = kNone;
}

Label DataFileWriter::NewLabel(std::string_view name) {
  // The id is the index into both labels_ and label_names_, so the two must grow together. kNone
  // marks a label not yet bound.
  labels_.push_back(kNone);
  label_names_.emplace_back(name);
  return Label{uint32_t(labels_.size() - 1)};
}

void DataFileWriter::Bind(Label label) {
  if (!label.valid() || label.id >= labels_.size()) {
    Fail("bind of an unknown label");
    return;
  }
  if (labels_[label.id] != kNone) {
    Fail("label \"" + label_names_[label.id] + "\" bound twice");
    return;
  }
  // Binding writes nothing; it records where the next byte will go, so several labels may share an
  // offset.
  labels_[label.id] = buf_.size();
}

Label DataFileWriter::Here(std::string_view name) {
  Label l = NewLabel(name);
  Bind(l);
  return l;
}

void DataFileWriter::Ref(Label label, int64_t addend) {
  if (!error_.empty()) return;
  if (!label.valid() || label.id >= labels_.size()) {
    Fail("reference to an unknown label");
    return;
  }
  // The offset is taken before the placeholder is written. If that write fails, the fixup points
  // at missing bytes, but the error is then set and Finish stops before using it.
  fixups_.push_back(Fixup{buf_.size(), label.id, addend, false});
  U32(0);
}

std::vector<Label> DataFileWriter::OffsetList(size_t count) {
  std::vector<Label> labels;
  if (count > 0xFFFFFFFFu) {
    Fail("list of " + std::to_string(count) + " entries does not fit a u32 count");
    return labels;
  }
  U32(uint32_t(count));
  labels.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    labels.push_back(NewLabel("list entry " + std::to_string(i)));
    Ref(labels.back());
  }
  return labels;
}

// Ids follow first use and equal the position in the STRG table, so entries must not be reordered
// or removed once an id has been handed out.
uint32_t DataFileWriter::Intern(std::string_view text) {
  auto it = string_ids_.find(std::string(text));
  if (it != string_ids_.end()) return it->second;
  const uint32_t id = uint32_t(strings_.size());
  strings_.push_back(Pooled{std::string(text)});
  string_ids_.emplace(std::string(text), id);
  return id;
}

void DataFileWriter::StringRef(std::string_view text) {
  if (!error_.empty()) return;
  // The addend 4 skips the record's length word: a record at 200 gives a reference to 204, where
  // the text starts.
  fixups_.push_back(Fixup{buf_.size(), Intern(text), 4, true});
  U32(0);
}

uint32_t DataFileWriter::StringIndex(std::string_view text) { return Intern(text); }

void DataFileWriter::WriteStringChunk(uint32_t record_alignment) {
  if (!BeginChunk("STRG")) return;
  U32(uint32_t(strings_.size()));
  const uint64_t table = Offset();
  // The table is reserved first because record offsets depend on the lengths and padding before
  // them. With the count at 16 and strings "ab" and "c" aligned to 4, the slots are at 20 and 24,
  // the first record at 28 ends at 35, and the second starts at 36.
  for (size_t i = 0; i < strings_.size(); ++i) U32(0);
  for (size_t i = 0; i < strings_.size(); ++i) {
    Pooled& s = strings_[i];
    Align(record_alignment);
    if (s.text.size() > 0xFFFFFFFFu) {
      Fail("string longer than 4 GiB");
      return;
    }
    if (!error_.empty()) return;
    s.record = Offset();
    PatchU32(table + 4 * i, uint32_t(s.record));
    U32(uint32_t(s.text.size()));
    Raw(s.text.data(), s.text.size());
    U8(0);
  }
  EndChunk();
}

DataFileResult DataFileWriter::Finish(const Damage& damage) {
  DataFileResult r;
  // Closing first gives a chunk left open by the caller its final length.
  EndChunk();
  for (const Fixup& f : fixups_) {
    if (!error_.empty()) break;
    uint64_t base;
    if (f.is_string) {
      base = strings_[f.target].record;
      if (base == kNone) {
        Fail("string \"" + strings_[f.target].text + "\" is referenced but no STRG chunk holds it");
        break;
      }
    } else {
      base = labels_[f.target];
      if (base == kNone) {
        const std::string& n = label_names_[f.target];
        Fail("unresolved reference at offset " + std::to_string(f.at) + " to label " +
             (n.empty() ? "#" + std::to_string(f.target) : "\"" + n + "\""));
        break;
      }
    }
    const int64_t value = int64_t(base) + f.addend;
    // Checked in signed 64 bits so that a negative addend cannot wrap: a label at 16 with addend
    // -20 fails with -4.
    if (value < 0 || value > int64_t(0xFFFFFFFFu)) {
      Fail("reference at offset " + std::to_string(f.at) + " resolves to " + std::to_string(value) +
           ", outside the u32 offset range");
      break;
    }
    const uint32_t v = uint32_t(value);
    std::memcpy(buf_.data() + f.at, &v, 4);
  }
  if (!error_.empty()) {
    r.error = error_;
    buf_.clear();
    return r;
  }
  uint32_t outer = uint32_t(buf_.size() - 8);
  outer = uint32_t(int64_t(outer) + damage.outer_length_delta);
  std::memcpy(buf_.data() + 4, &outer, 4);
  if (damage.last_chunk_overrun && last_chunk_ != kNone) {
    uint32_t len;
    std::memcpy(&len, buf_.data() + last_chunk_ + 4, 4);
    len += damage.last_chunk_overrun;
    std::memcpy(buf_.data() + last_chunk_ + 4, &len, 4);
  }
  // Cutting comes last, since the patches above need the whole buffer.
  if (damage.cut_to < buf_.size()) buf_.resize(damage.cut_to);
  r.bytes = std::move(buf_);
  buf_.clear();
  // Set even on success, so later writes are ignored and a second Finish returns an error instead
  // of an empty file.
  error_ = "writer already finished";
  return r;
}

void WriteDebugInfoChunk(DataFileWriter& w, const std::vector<std::vector<uint32_t>>& lines_per_code) {
  if (!w.BeginChunk("DBGI")) return;
  uint32_t records = 0;
  w.U32(uint32_t(lines_per_code.size()));
  // Only codes with lines get a record number. For {{5,6},{},{7}} this writes 0, -1, 1, and the
  // list below has two entries. The later loop skips empty tables in the same order, so labels and
  // numbers match.
  for (const auto& lines : lines_per_code) w.I32(lines.empty() ? -1 : int32_t(records++));
  const std::vector<Label> labels = w.OffsetList(records);
  if (labels.size() != records) return;
  uint32_t n = 0;
  for (const auto& lines : lines_per_code) {
    if (lines.empty()) continue;
    w.Bind(labels[n++]);
    w.U32(uint32_t(lines.size()));
    for (uint32_t v : lines) w.U32(v);
  }
  w.EndChunk();
}

void WriteDebugSourceChunk(DataFileWriter& w, const std::vector<std::string>& source_per_code) {
  if (!w.BeginChunk("SCPT")) return;
  const std::vector<Label> records = w.OffsetList(source_per_code.size());
  for (size_t i = 0; i < records.size(); ++i) {
    w.Bind(records[i]);
    // The label lands after the length word: a record at 100 holds 108, then the length at 104,
    // then the text at 108.
    Label text = w.NewLabel("SCPT text");
    w.Ref(text);
    // The text as a string record, so it can be used in place.
    w.U32(uint32_t(source_per_code[i].size()));
    w.Bind(text);
    w.Bytes(source_per_code[i].data(), source_per_code[i].size());
    w.U8(0);
  }
  w.EndChunk();
}

void WriteDebugInstanceChunk(DataFileWriter& w, const std::vector<uint32_t>& values) {
  if (!w.BeginChunk("INST")) return;
  w.U32(uint32_t(values.size()));
  for (uint32_t v : values) w.U32(v);
  w.EndChunk();
}

void WriteDebugInstanceNames(DataFileWriter& w, const std::vector<std::string>& names) {
  if (!w.BeginChunk("INST")) return;
  w.U32(uint32_t(names.size()));
  std::vector<Label> texts;
  // Offsets are written in a pass of their own so they form an unbroken array after the count; the
  // texts follow in the same order.
  for (size_t i = 0; i < names.size(); ++i) {
    texts.push_back(w.NewLabel("INST name"));
    w.Ref(texts.back());
  }
  for (size_t i = 0; i < names.size(); ++i) {
    w.Bind(texts[i]);
    w.Bytes(names[i].data(), names[i].size());
    w.U8(0);
  }
  w.EndChunk();
}

}  // namespace tools
