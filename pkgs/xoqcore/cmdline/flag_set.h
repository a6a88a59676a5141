// The command-line parser every program uses.
//
// A program registers its options on a FlagSet, each bound to a variable of
// its own that holds the default until the option is given; gives the help,
// usage and version texts; hands the arguments to Parse; and then reads the
// operands. Syntax:
//   --name=value, --name value      long options ("--l" for one-letter names)
//   -x, -abc                        one-letter shorthands, grouped; a letter
//                                   that takes a value takes the rest of the
//                                   group ("-fa.tar") or, ending the group,
//                                   the next word ("-cvf a.tar")
//   -x=value                        a shorthand with its value joined by "="
//   --                              everything after it is an operand
// Operands and options may be mixed; "-" alone is an operand. A switch
// (boolean) takes no value unless joined by "=" ("--all=false"). An option
// with a no-value value (SetNoValue) behaves like a switch: given bare it
// takes that value and the next word stays an operand; it takes a value
// only when joined by "=".
// Lists (StringSlice: comma-separated; StringArray: one item per use) are
// repeatable; the first use replaces the default, later ones append.
// Integers are decimal, or 0x (hex), 0o or a leading 0 (octal), 0b (binary),
// with an optional sign for the signed kind.
//
// Not safe for concurrent use: one task registers, parses and reads.
#ifndef XOQCORE_CMDLINE_FLAG_SET_H_
#define XOQCORE_CMDLINE_FLAG_SET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::cmdline {

// One registered option.
struct Flag {
  std::string name;       // long name, without dashes
  char shorthand = 0;     // 0 for a long-only option
  std::string usage;      // one-line description
  bool is_switch = false; // a boolean switch
  bool has_no_value = false;
  std::string no_value;   // the value a bare option takes (has_no_value)
  bool changed = false;   // given on the command line (or set by Set)
  // Stores a value given as text; an error names what was wrong with it.
  std::function<Error(std::string_view)> set;
};

// What Parse did.
enum class ParseOutcome {
  kRun,           // arguments accepted: run the program
  kHelpShown,     // --help: the help text was printed; exit 0
  kVersionShown,  // --version: the version text was printed; exit 0
  kFailed,        // a parse error was reported on standard error; exit 1
};

class FlagSet {
 public:
  explicit FlagSet(std::string name = "");
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registration. name is the long name (a single letter is fine); shorthand
  // 0 means none. *var receives the default now and each value given later.
  // Registering a name or shorthand twice is a programming error (Panic).
  void Bool(bool* var, std::string_view name, char shorthand, bool def, std::string_view usage);
  void String(std::string* var, std::string_view name, char shorthand, std::string def, std::string_view usage);
  void Int64(int64_t* var, std::string_view name, char shorthand, int64_t def, std::string_view usage);
  void Uint64(uint64_t* var, std::string_view name, char shorthand, uint64_t def, std::string_view usage);
  // Comma-separated, repeatable.
  void StringSlice(std::vector<std::string>* var, std::string_view name, char shorthand,
                   std::vector<std::string> def, std::string_view usage);
  // Repeatable, one item per use (commas are kept).
  void StringArray(std::vector<std::string>* var, std::string_view name, char shorthand,
                   std::vector<std::string> def, std::string_view usage);
  // Lets the value of an already registered option be left out: given bare,
  // it takes no_value (see the file comment).
  void SetNoValue(std::string_view name, std::string no_value);
  // Gives an already registered option a further one-letter form (the
  // remover's -R beside -r): both letters set the one option, and Changed
  // and VisitGiven see one option whichever letter was typed. A letter
  // already taken, or an unknown name, is a programming error (Panic).
  void AddShorthand(std::string_view name, char shorthand);

  // Registers the long-only switches "help" and "version" (programs do this
  // first, so no letter is taken by them).
  void AddHelpAndVersion(std::string_view help_usage = "help for this command",
                         std::string_view version_usage = "version for this command");
  void SetUsage(std::string text) { usage_ = std::move(text); }
  void SetHelp(std::string text) { help_ = std::move(text); }
  void SetVersion(std::string text) { version_ = std::move(text); }
  const std::string& Usage() const { return usage_; }
  const std::string& Name() const { return name_; }

  // Parses args (without the program name). On success the operands are in
  // Operands(). On a parse error, writes "Error: " and the message, a newline
  // and the usage text to standard error, and returns kFailed with *err set
  // (when err is given). After a successful parse, a given --help prints the
  // help text (the usage when no help was set), and otherwise a given
  // --version prints "version " and the version text, to standard output.
  ParseOutcome Parse(const std::vector<std::string>& args, Error* err = nullptr);
  // The same over main's arguments (argv[0], the program, is skipped).
  ParseOutcome Parse(int argc, const char* const* argv, Error* err = nullptr);
  // Only the parsing: no texts printed, no help or version handling.
  Error ParseArgs(const std::vector<std::string>& args);

  const std::vector<std::string>& Operands() const { return operands_; }

  // Sets an option as if given on the command line.
  Error Set(std::string_view name, std::string_view value);

  // Whether the user gave the option (by either form).
  bool Changed(std::string_view name) const;
  // The option, or null when not registered.
  const Flag* Lookup(std::string_view name) const;
  const Flag* LookupShorthand(char c) const;
  // Calls fn for each given option once, in the order of first use.
  void VisitGiven(const std::function<void(const Flag&)>& fn) const;
  // Calls fn for every registered option in registration order.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  // Whether the shorthand c exists and takes a value (so "-cf x" gives x to f).
  bool ShorthandTakesValue(char c) const;
  // All shorthands that take a value, in registration order.
  std::string ShorthandsTakingValue() const;

  // Where the parser writes (tests capture it). Defaults: standard output
  // and standard error through the suite's buffered writers.
  using Sink = std::function<void(std::string_view)>;
  void SetOutputForTest(Sink out, Sink err) {
    out_ = std::move(out);
    err_ = std::move(err);
  }

 private:
  Flag* Add(std::string_view name, char shorthand, std::string_view usage);
  Flag* Find(std::string_view name);
  Error SetFlag(Flag* f, std::string_view value, std::string_view as_given);
  Error ParseLong(std::string_view arg, const std::vector<std::string>& args, size_t* next);
  Error ParseShortGroup(std::string_view arg, const std::vector<std::string>& args, size_t* next);
  void WriteOut(std::string_view s);
  void WriteErr(std::string_view s);

  std::string name_;
  std::string usage_, help_, version_;
  bool help_given_ = false, version_given_ = false;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::map<std::string, Flag*, std::less<>> by_name_;
  Flag* by_short_[256] = {};
  std::vector<const Flag*> given_order_;
  std::vector<std::string> operands_;
  Sink out_, err_;
};

// The integer syntax of the parser (exposed for programs that pre-scan).
Result<int64_t> ParseInt64(std::string_view text);
Result<uint64_t> ParseUint64(std::string_view text);
Result<bool> ParseBool(std::string_view text);

}  // namespace xoq::cmdline

#endif  // XOQCORE_CMDLINE_FLAG_SET_H_
