/*
 * Turns an entry type byte into the spelling of its enumerator with a single stateless switch.
 */
#include "pkgs/xoqarc/type_flag.h"

namespace xoq::xoqarc {

std::string String(TypeFlag t) {
  switch (t) {
    case TypeReg:
      return "TypeReg";
    case TypeLink:
      return "TypeLink";
    case TypeSymLink:
      return "TypeSymLink";
    case TypeChar:
      return "TypeChar";
    case TypeBlock:
      return "TypeBlock";
    case TypeDir:
      return "TypeDir";
    case TypeFifo:
      return "TypeFifo";
    case TypeGnuExtendedLongLink:
      return "TypeGnuExtendedLongLink";
    case TypeGnuExtendedLongName:
      return "TypeGnuExtendedLongName";
    case TypeExtendedGlobal:
      return "TypeExtendedGlobal";
    case TypeExtendedLocal:
      return "TypeExtendedLocal";
  }
  // Reached by bytes without an enumerator, such as '7' or NUL; NUL is 0, not '0', so it does not
  // print as TypeReg.
  return "<<unknown TypeFlag>>";
}

}  // namespace xoq::xoqarc
