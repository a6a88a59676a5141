/*
 * Builds the whole help text as one raw string literal and returns it by value, so each caller
 * gets its own copy and no state is shared. Nothing is printed here; the output stream and exit
 * status are the caller's choice. The text is plain data that this function checks against
 * nothing, so a changed option or default has to be edited here by hand.
 */
#include "cmd/xoqarc/xoqarc_usage.h"

namespace xoq::xoqarc {

std::string UsageText() {
  // In a raw literal, line breaks, quotes and backslashes reach the user exactly as typed, and a
  // closing parenthesis directly followed by a double quote would end the text early. The text
  // starts right after the opening parenthesis, so no blank line comes first, and it ends with a
  // newline. Option descriptions start after 31 characters: "-c, --create" takes 14 with its
  // indent, then 17 spaces. An option too long for that, such as -p with its two long names, puts
  // its description on the next line.
  return R"(Usage: xoqarc [-] c --create | t --list | x --extract [options]
xoqarc stores files in a tar archive, lists the members of an archive, and extracts them, in parallel.

The function letters c, t and x need no "-" in front and may be combined with other one-letter options in the first argument, as in "xoqarc cvf archive.tar dir". One-letter options take their values as separate arguments; long options also as "--option=value".

Examples:
  xoqarc -cf archive.tar foo bar  # Create archive.tar from files foo and bar.
  xoqarc -tvf archive.tar         # List all files in archive.tar verbosely.
  xoqarc -xf archive.tar          # Extract all files from archive.tar.

Main operation mode:
  -c, --create                 create a new archive
  -t, --list                   list the contents of an archive
  -x, --extract                extract files from an archive

File name selection:
  -f, --file=ARCHIVE           use archive file ARCHIVE (standard input or output when not given)
  -C, --directory=DIR          create: take the files from DIR; extract: extract into DIR
      --exclude=PATTERN        exclude files matching PATTERN, a shell wildcard pattern
  -X, --exclude-from=FILE      exclude the patterns listed in FILE, one per line

Overwrite control:
  -k, --keep-old-files         don't replace existing files when extracting, report them as errors
      --skip-old-files         don't replace existing files when extracting, silently skip over them
      --overwrite              overwrite existing files when extracting

Handling of file attributes:
      --numeric-owner          use numbers for user and group names
      --same-owner             try extracting files with the same ownership as in the archive
                               (default for the superuser)
      --no-same-owner          extract files as yourself (default for ordinary users)
  -p, --same-permissions, --preserve-permissions
                               extract information about file permissions
                               (default for the superuser)
      --no-same-permissions    apply the user's umask when extracting permissions from the archive
                               (default for ordinary users)

Archive format selection:
  -H, --format=FORMAT          create an archive of the given format; FORMAT is one of:
                                 pax     POSIX 1003.1-2001 (pax) format, the default
                                 posix   the same as pax
                                 ustar   POSIX 1003.1-1988 (ustar) format
      --posix                  the same as --format=posix

Compression options:
  -z, --gzip                   filter the archive through gzip

Informative output:
  -v, --verbose                verbosely list the files processed
      --help                   print this help
      --version                print the program version
)";
}

}  // namespace xoq::xoqarc
