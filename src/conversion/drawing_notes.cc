#include "conversion/drawing_notes.h"

#include "numbers/number_text.h"

namespace obl {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The number a noted value is, if it is one.
std::optional<long double> NotedNumber(std::optional<std::string_view> value) {
  long double number;
  if (!value || ParseNumberToken(*value, &number) != TokenStatus::kOk) return std::nullopt;
  return number;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<std::string_view> NotedValue(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  if (line.size() > kMaxNotedValue) return std::nullopt;
  return line;
}

void NotedValueText::Feed(std::string_view piece) {
  for (char c : piece) {
    if (too_long) return;
    if (IsBlank(c)) {
      if (size == 0) continue;
      // Kept tentatively: they count only when more text follows.
      if (size + blanks < kMaxNotedValue) kept[size + blanks] = c;
      ++blanks;
      continue;
    }
    if (size + blanks + 1 > kMaxNotedValue) {
      too_long = true;
      return;
    }
    size += blanks;
    blanks = 0;
    kept[size++] = c;
  }
}

std::string BlockNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

void BlockNotes::Code(std::optional<int> code) {
  if (code == 0) {
    expect_ = Expect::kValue0;
  } else if (code == 2 && block_ == Block::kHead && !name_) {
    expect_ = Expect::kName;
  } else {
    expect_ = Expect::kValue;
  }
}

void BlockNotes::Value(std::optional<std::string_view> value) {
  const Expect expected = expect_;
  expect_ = Expect::kCode;
  if (expected == Expect::kName) {
    if (value) name_ = BlockNameKey(*value);
    return;
  }
  if (expected != Expect::kValue0) return;
  if (value == "BLOCK") {
    block_ = Block::kHead;
    name_.reset();
    return;
  }
  if (block_ == Block::kOutside) return;
  if (value == "ENDBLK" || value == "ENDSEC") {
    block_ = Block::kOutside;
  } else if (value == "ATTDEF") {
    block_ = Block::kBody;
  } else if (name_) {
    // Geometry: the rest of the block changes nothing.
    with_geometry.insert(*name_);
    block_ = Block::kOutside;
  } else {
    block_ = Block::kBody;
  }
}

void EntityNotes::Entity(std::optional<std::string_view> name) {
  seen_ = name == "INSERT" && !blocks_with_geometry_->empty() ? kInsert : 0;
  if (name == "ARC") ++counts_->arcs;
}

void EntityNotes::ValueLine(int code, std::string_view line) { Value(code, NotedValue(line)); }

void EntityNotes::Value(int code, std::optional<std::string_view> value) {
  if (code == 2) {
    if ((seen_ & kInsert) && value && blocks_with_geometry_->contains(BlockNameKey(*value))) {
      ++counts_->inserts;
    }
    seen_ &= ~kInsert;
    return;
  }
  if (code == 39) {
    const std::optional<long double> thickness = NotedNumber(value);
    if (!(seen_ & kThick) && thickness && *thickness != 0) {
      seen_ |= kThick;
      ++counts_->thick;
    }
    return;
  }
  if (code != 210 && code != 220 && code != 230) return;
  const std::optional<long double> number = NotedNumber(value);
  if (!(seen_ & kExtruded) && number && *number != (code == 230 ? 1 : 0)) {
    seen_ |= kExtruded;
    ++counts_->extruded;
  }
}

std::vector<std::string> DescribeTrouble(const TroubleCounts& counts, bool arcs_option) {
  std::vector<std::string> lines;
  // What the explode mode does about count such entities.
  auto mended = [](uint64_t count, const char* verb) {
    return std::string("; obl-convert --explode ") + verb + (count == 1 ? " it" : " them");
  };
  if (counts.inserts > 0) {
    lines.push_back(Count(counts.inserts, "INSERT of a block with geometry is",
                          "INSERTs of blocks with geometry are") +
                    " left in plan view" + mended(counts.inserts, "draws"));
  }
  if (counts.extruded > 0) {
    lines.push_back(Count(counts.extruded, "entity with an extrusion other than (0, 0, 1) is",
                          "entities with an extrusion other than (0, 0, 1) are") +
                    " drawn in the wrong place" + mended(counts.extruded, "places"));
  }
  if (counts.arcs > 0 && !arcs_option) {
    lines.push_back(Count(counts.arcs, "ARC is", "ARCs are") + " drawn wrong without --arcs" +
                    mended(counts.arcs, "draws"));
  }
  if (counts.thick > 0) {
    lines.push_back(Count(counts.thick, "entity with a thickness keeps it",
                          "entities with a thickness keep it") +
                    " along Z, not projected" + mended(counts.thick, "draws"));
  }
  return lines;
}

}  // namespace obl
