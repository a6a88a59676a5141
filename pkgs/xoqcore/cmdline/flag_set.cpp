/*
 * Holds the registered options, turns argument words into values and reports the outcome. Each
 * registration stores the default in the caller's variable, files the option through Add and
 * leaves a closure that parses text into that variable. Parse calls ParseArgs, which hands words
 * to ParseLong or ParseShortGroup or keeps them as operands; both parsers reach the closure
 * through SetFlag, which also marks the option as given. The closures keep raw pointers, so the
 * variables must outlive parsing. A second parse starts with fresh operands but keeps earlier
 * values and marks.
 */
#include "pkgs/xoqcore/cmdline/flag_set.h"

#include <limits>

#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/output.h"

namespace xoq::cmdline {

namespace {

// Digits of text in base; false on an empty text, a foreign digit or an
// overflow of 64 bits (*overflow tells which).
bool ParseDigits(std::string_view text, unsigned base, uint64_t* out, bool* overflow) {
  *overflow = false;
  // This also refuses a bare prefix: "0x" arrives here as an empty text.
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char ch : text) {
    unsigned d;
    if (ch >= '0' && ch <= '9') {
      d = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'z') {
      d = static_cast<unsigned>(ch - 'a') + 10;
    } else if (ch >= 'A' && ch <= 'Z') {
      d = static_cast<unsigned>(ch - 'A') + 10;
    } else {
      return false;
    }
    // Letters count as 10 to 35 in any base, so this check is what refuses an 8 in octal or an f
    // in decimal.
    if (d >= base) return false;
    // Tests v * base + d before computing it, since unsigned arithmetic would wrap silently. In
    // base 10 with v = 1844674407370955161, a digit 5 has the limit 1844674407370955161 and
    // passes, while a 6 has the limit 1844674407370955160 and overflows.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) {
      *overflow = true;
      return false;
    }
    v = v * base + d;
  }
  *out = v;
  return true;
}

// The magnitude of an unsigned integer text with its base prefix.
Result<uint64_t> ParseMagnitude(std::string_view text) {
  unsigned base = 10;
  std::string_view digits = text;
  // A lone "0" is too short for a prefix and stays decimal; otherwise it would lose its only
  // digit.
  if (text.size() >= 2 && text[0] == '0') {
    char p = text[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      digits = text.substr(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      digits = text.substr(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      digits = text.substr(2);
    } else {
      // A plain leading zero means octal: "017" leaves "17", which is 1 * 8 + 7 = 15, and "08"
      // fails on the 8.
      base = 8;
      digits = text.substr(1);
    }
  }
  uint64_t v = 0;
  bool overflow = false;
  if (!ParseDigits(digits, base, &v, &overflow)) {
    return NewError(overflow ? "value out of range" : "not an integer");
  }
  return v;
}

std::string DashedName(const Flag& f) { return "--" + f.name; }

}  // namespace

// No sign is taken off here, so "-1" and "+1" both fail as foreign digits.
Result<uint64_t> ParseUint64(std::string_view text) { return ParseMagnitude(text); }

// Takes off one sign, parses the rest as unsigned and then checks the range for that sign, so
// "-0x10" gives -16.
Result<int64_t> ParseInt64(std::string_view text) {
  bool neg = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  Result<uint64_t> m = ParseMagnitude(text);
  if (m.err) return m.err;
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    // The negative side reaches one further than the positive: a magnitude of 9223372036854775808
    // is still allowed.
    if (m.value > kMaxPos + 1) return NewError("value out of range");
    // This magnitude does not fit int64_t, so it cannot be cast and then negated like the others.
    if (m.value == kMaxPos + 1) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(m.value);
  }
  if (m.value > kMaxPos) return NewError("value out of range");
  return static_cast<int64_t>(m.value);
}

// Accepts exactly these spellings; mixed forms such as "tRUE" and the empty text are errors.
Result<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") return false;
  return Result<bool>(false, NewError("not a boolean"));
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

// Checks name and letter before storing anything. flags_ owns the option, and the name and letter
// tables borrow it; growing the vector moves the unique_ptrs, not the Flags, so the borrowed
// pointers stay valid.
Flag* FlagSet::Add(std::string_view name, char shorthand, std::string_view usage) {
  // ParseLong cuts the name at the first "=" and refuses a third dash, so such names could never
  // be given.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos) {
    Panic(fmt::format("bad option name: \"{}\"", name));
  }
  if (by_name_.count(name) != 0) Panic(fmt::format("option registered twice: --{}", name));
  // char may be signed; the cast keeps the index within 0 to 255.
  const unsigned char sc = static_cast<unsigned char>(shorthand);
  if (shorthand != 0) {
    if (shorthand == '-' || shorthand == '=') Panic(fmt::format("bad shorthand for --{}", name));
    if (by_short_[sc] != nullptr) {
      Panic(fmt::format("shorthand -{} of --{} is already used by --{}", shorthand, name, by_short_[sc]->name));
    }
  }
  auto f = std::make_unique<Flag>();
  f->name = std::string(name);
  f->shorthand = shorthand;
  f->usage = std::string(usage);
  Flag* raw = f.get();
  flags_.push_back(std::move(f));
  by_name_.emplace(raw->name, raw);
  if (shorthand != 0) by_short_[sc] = raw;
  return raw;
}

void FlagSet::Bool(bool* var, std::string_view name, char shorthand, bool def, std::string_view usage) {
  *var = def;
  Flag* f = Add(name, shorthand, usage);
  f->is_switch = true;
  // This makes a bare switch take "true" and leave the next word alone.
  f->has_no_value = true;
  f->no_value = "true";
  f->set = [var](std::string_view v) -> Error {
    // The text is parsed before the variable is written, so a bad value leaves the old one in
    // place.
    Result<bool> b = ParseBool(v);
    if (b.err) return b.err;
    *var = b.value;
    return nullptr;
  };
}

void FlagSet::String(std::string* var, std::string_view name, char shorthand, std::string def,
                     std::string_view usage) {
  *var = std::move(def);
  Flag* f = Add(name, shorthand, usage);
  f->set = [var](std::string_view v) -> Error {
    // Copies the text, since the view may point into argument strings that do not live as long as
    // the variable.
    var->assign(v);
    return nullptr;
  };
}

// The default is written at once, so when two options share a variable, the default registered
// last stands until a value is given.
void FlagSet::Int64(int64_t* var, std::string_view name, char shorthand, int64_t def, std::string_view usage) {
  *var = def;
  Flag* f = Add(name, shorthand, usage);
  f->set = [var](std::string_view v) -> Error {
    Result<int64_t> r = ParseInt64(v);
    if (r.err) return r.err;
    *var = r.value;
    return nullptr;
  };
}

void FlagSet::Uint64(uint64_t* var, std::string_view name, char shorthand, uint64_t def,
                     std::string_view usage) {
  *var = def;
  Flag* f = Add(name, shorthand, usage);
  f->set = [var](std::string_view v) -> Error {
    Result<uint64_t> r = ParseUint64(v);
    if (r.err) return r.err;
    *var = r.value;
    return nullptr;
  };
}

void FlagSet::StringSlice(std::vector<std::string>* var, std::string_view name, char shorthand,
                          std::vector<std::string> def, std::string_view usage) {
  *var = std::move(def);
  Flag* f = Add(name, shorthand, usage);
  // The first use replaces the default; the flag's own "changed" bit is not
  // enough, since Set may be called before parsing.
  auto first = std::make_shared<bool>(true);
  // The bit is held by a shared_ptr, so copies of this closure share it and the lambda can change
  // it without being mutable.
  f->set = [var, first](std::string_view v) -> Error {
    if (*first) {
      var->clear();
      *first = false;
    }
    // Comes after the clearing, so an empty first use empties the default list, while a later one
    // changes nothing.
    if (v.empty()) return nullptr;
    size_t start = 0;
    for (;;) {
      // Empty items between commas are kept: "/a,,b" gives "/a", "" and "b".
      size_t comma = v.find(',', start);
      var->emplace_back(v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return nullptr;
  };
}

void FlagSet::StringArray(std::vector<std::string>* var, std::string_view name, char shorthand,
                          std::vector<std::string> def, std::string_view usage) {
  *var = std::move(def);
  Flag* f = Add(name, shorthand, usage);
  auto first = std::make_shared<bool>(true);
  f->set = [var, first](std::string_view v) -> Error {
    if (*first) {
      var->clear();
      *first = false;
    }
    // Unlike in StringSlice, an empty value is stored as an item here.
    var->emplace_back(v);
    return nullptr;
  };
}

void FlagSet::SetNoValue(std::string_view name, std::string no_value) {
  Flag* f = Find(name);
  if (f == nullptr) Panic(fmt::format("SetNoValue of an unknown option: --{}", name));
  f->has_no_value = true;
  f->no_value = std::move(no_value);
}

// Only the letter table learns the new letter. Flag::shorthand keeps the first one, which is
// therefore the one ShorthandsTakingValue lists.
void FlagSet::AddShorthand(std::string_view name, char shorthand) {
  Flag* f = Find(name);
  if (f == nullptr) Panic(fmt::format("AddShorthand of an unknown option: --{}", name));
  const unsigned char sc = static_cast<unsigned char>(shorthand);
  if (shorthand == 0 || shorthand == '-' || shorthand == '=') Panic(fmt::format("bad shorthand for --{}", name));
  if (by_short_[sc] != nullptr) {
    Panic(fmt::format("shorthand -{} of --{} is already used by --{}", shorthand, name, by_short_[sc]->name));
  }
  by_short_[sc] = f;
}

// The closures will point at members of this FlagSet, so it must stay in place; its copy
// operations are deleted.
void FlagSet::AddHelpAndVersion(std::string_view help_usage, std::string_view version_usage) {
  Bool(&help_given_, "help", 0, false, help_usage);
  Bool(&version_given_, "version", 0, false, version_usage);
}

Flag* FlagSet::Find(std::string_view name) {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

const Flag* FlagSet::LookupShorthand(char c) const { return by_short_[static_cast<unsigned char>(c)]; }

// An unknown name gives false, just like an option that was not given.
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

void FlagSet::VisitGiven(const std::function<void(const Flag&)>& fn) const {
  for (const Flag* f : given_order_) fn(*f);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& f : flags_) fn(*f);
}

bool FlagSet::ShorthandTakesValue(char c) const {
  const Flag* f = LookupShorthand(c);
  return f != nullptr && !f->has_no_value;
}

std::string FlagSet::ShorthandsTakingValue() const {
  std::string out;
  for (const auto& f : flags_) {
    if (f->shorthand != 0 && !f->has_no_value) out.push_back(f->shorthand);
  }
  return out;
}

Error FlagSet::SetFlag(Flag* f, std::string_view value, std::string_view as_given) {
  Error err = f->set(value);
  if (err) {
    return NewError(fmt::format("invalid value \"{}\" for option {}: {}", value, as_given, err->Message()));
  }
  // Only the first use is recorded, which keeps an option given twice from being visited twice. A
  // failed value never gets here.
  if (!f->changed) {
    f->changed = true;
    given_order_.push_back(f);
  }
  return nullptr;
}

Error FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Find(name);
  if (f == nullptr) return NewError(fmt::format("unknown option: --{}", name));
  return SetFlag(f, value, "--" + f->name);
}

// *next is the index of the word after arg; it moves on only when that word is taken as the value.
Error FlagSet::ParseLong(std::string_view arg, const std::vector<std::string>& args, size_t* next) {
  std::string_view body = arg.substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return NewError(fmt::format("bad option syntax: {}", arg));
  }
  size_t eq = body.find('=');
  // Without "=" eq is npos and the whole body is the name. Cutting at the first "=" lets
  // "--file=a=b" give "a=b".
  std::string_view name = body.substr(0, eq);
  Flag* f = Find(name);
  if (f == nullptr) return NewError(fmt::format("unknown option: --{}", name));
  if (eq != std::string_view::npos) return SetFlag(f, body.substr(eq + 1), DashedName(*f));
  // Must come before the next word is looked at, or a bare switch would swallow an operand.
  if (f->has_no_value) return SetFlag(f, f->no_value, DashedName(*f));
  // The next word is taken whatever it looks like, even "-x" or "--".
  if (*next < args.size()) return SetFlag(f, args[(*next)++], DashedName(*f));
  return NewError(fmt::format("option needs a value: --{}", name));
}

// Walks the group letter by letter. For "-cvfa.tar", c and v are set as switches, then f finds
// "a.tar" left over and takes it as its value.
Error FlagSet::ParseShortGroup(std::string_view arg, const std::vector<std::string>& args, size_t* next) {
  std::string_view rest = arg.substr(1);
  while (!rest.empty()) {
    const char c = rest[0];
    Flag* f = by_short_[static_cast<unsigned char>(c)];
    if (f == nullptr) {
      if (arg.size() == 2) return NewError(fmt::format("unknown shorthand option: -{}", c));
      return NewError(fmt::format("unknown shorthand option '{}' in {}", c, arg));
    }
    const std::string as_given = fmt::format("-{}", c);
    // Checked first, so a switch can take a joined value too; the "=" itself is dropped.
    if (rest.size() >= 2 && rest[1] == '=') return SetFlag(f, rest.substr(2), as_given);
    if (f->has_no_value) {
      // Takes effect at once: if a later letter of the group is bad, the earlier ones stay set.
      if (Error err = SetFlag(f, f->no_value, as_given)) return err;
      rest.remove_prefix(1);
      continue;
    }
    if (rest.size() > 1) return SetFlag(f, rest.substr(1), as_given);
    if (*next < args.size()) return SetFlag(f, args[(*next)++], as_given);
    return NewError(fmt::format("option needs a value: -{}", c));
  }
  return nullptr;
}

Error FlagSet::ParseArgs(const std::vector<std::string>& args) {
  operands_.clear();
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i++];
    // Catches the empty word and "-", and ensures that a[1] exists below.
    if (a.size() < 2 || a[0] != '-') {
      operands_.push_back(a);
      continue;
    }
    if (a == "--") {
      // i is already past the "--", so the copy starts with the word after it.
      operands_.insert(operands_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    Error err = a[1] == '-' ? ParseLong(a, args, &i) : ParseShortGroup(a, args, &i);
    if (err) return err;
  }
  return nullptr;
}

void FlagSet::WriteOut(std::string_view s) {
  if (out_) {
    out_(s);
    return;
  }
  Stdout().Write(s);
  // The writer is buffered, so the text is pushed out before the caller exits.
  Stdout().Flush();
}

void FlagSet::WriteErr(std::string_view s) {
  if (err_) {
    err_(s);
    return;
  }
  PrintError(s);
}

ParseOutcome FlagSet::Parse(int argc, const char* const* argv, Error* err) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Parse(args, err);
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args, Error* err) {
  Error e = ParseArgs(args);
  if (e) {
    if (err != nullptr) *err = e;
    std::string text = "Error: " + e->Message() + "\n" + usage_;
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    WriteErr(text);
    return ParseOutcome::kFailed;
  }
  // Clears an error left in the caller's variable by an earlier parse.
  if (err != nullptr) *err = nullptr;
  // Tested before the version, so help wins when both are given, in either order.
  if (help_given_) {
    std::string text = help_.empty() ? usage_ : help_;
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    WriteOut(text);
    return ParseOutcome::kHelpShown;
  }
  if (version_given_) {
    std::string text = "version " + version_;
    // The text starts with "version ", so back() is valid even when no version was set.
    if (text.back() != '\n') text.push_back('\n');
    WriteOut(text);
    return ParseOutcome::kVersionShown;
  }
  return ParseOutcome::kRun;
}

}  // namespace xoq::cmdline
