/** @file  The default image of every store, from the defaults the form-set sources give. **/
#include "FormGen.h"

#include <set>
#include <sstream>

namespace formgen {

// Two sets of keys, row and first byte, decide who writes: an explicit default replaces an implied
// one, and otherwise the first writer stays.
std::vector<std::vector<uint8_t>>
DefaultImages (
  const Catalogue                   &Cat,
  const std::vector<FormSetSource>  &Sets
  )
{
  std::vector<std::vector<uint8_t>>          Images;
  std::set<std::pair<size_t, unsigned>>      Written, Explicit;
  for (const Store &S : Cat.Stores) {
    Images.emplace_back (S.Size, 0);
  }
  // Goes by form-set index rather than by the order of Sets, so the caller's order does not change
  // which question comes first.
  for (int F = 0; F < kFormSetCount; F++) {
    for (const FormSetSource &Set : Sets) {
      if (Set.Index != F) {
        continue;
      }
      for (const Statement &Q : Set.Statements) {
        const Store  *S = Q.Store.empty () ? nullptr : Cat.Find (Q.Store);
        // Statements without a usable store range are passed over; the check also keeps the byte
        // loop below inside the image.
        if ((S == nullptr) || (Q.Byte + Q.Width > S->Size)) {
          continue;
        }
        size_t    Row   = (size_t)(S - Cat.Stores.data ());
        // 64 bits wide so that the shifts below stay defined for an 8-byte question, where the
        // last one is by 56.
        uint64_t  Value = Q.Default;
        if (Q.Kind == "oneof") {
          Value = Q.Options.empty () ? 0 : Q.Options.front ().Value;
          for (const Option &O : Q.Options) {
            Value = O.Default ? O.Value : Value;
          }
        }
        auto  Key = std::make_pair (Row, Q.Byte);
        if (Explicit.count (Key) != 0) {
          continue;
        }
        if (!Q.HasDefault && (Written.count (Key) != 0)) {
          continue;
        }
        Written.insert (Key);
        if (Q.HasDefault) {
          Explicit.insert (Key);
        }
        // Little-endian: 0x0102 with width 2 is stored as 02, 01.
        for (unsigned B = 0; B < Q.Width; B++) {
          Images[Row][Q.Byte + B] = (uint8_t)(Value >> (8 * B));
        }
      }
    }
  }
  return Images;
}

// Images must have one entry per store in catalogue order, as DefaultImages returns them, because
// names are taken from Cat by the same index.
std::string
EmitDefaultImagesCpp (
  const Catalogue                          &Cat,
  const std::vector<std::vector<uint8_t>>  &Images
  )
{
  std::ostringstream  O;
  O << "\n// The default image of every store, in catalogue order.\n";
  for (size_t I = 0; I < Images.size (); I++) {
    O << "STATIC CONST UINT8  mDefault" << I << "[" << Images[I].size () << "] = {";
    bool  Zero = true;
    for (uint8_t B : Images[I]) {
      Zero = Zero && (B == 0);
    }
    if (Zero) {
      // A single 0 is enough, since C sets the remaining array elements to zero.
      O << " 0 };   // " << Cat.Stores[I].Name << ", all zero\n";
      continue;
    }
    for (size_t B = 0; B < Images[I].size (); B++) {
      // Without the cast a uint8_t would be streamed as a character instead of a number.
      O << ((B % 16 == 0) ? "\n  " : " ") << (unsigned)Images[I][B] << ",";
    }
    O << "\n};   // " << Cat.Stores[I].Name << "\n";
  }
  O << "\nCONST UINT8 *CONST  gSetupDefaultImages[SETUP_STORE_COUNT] = {\n";
  for (size_t I = 0; I < Images.size (); I++) {
    O << ((I % 8 == 0) ? "  " : " ") << "mDefault" << I << "," << ((I % 8 == 7) ? "\n" : "");
  }
  O << "\n};\n";
  return O.str ();
}

}  // namespace formgen
