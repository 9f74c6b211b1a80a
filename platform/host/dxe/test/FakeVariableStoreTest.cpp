/** @file  The variable services: attribute rules, global-variable checks, limits, enumeration,
           runtime visibility and persistence across a simulated reset. **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include <Guid/GlobalVariable.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

// Default namespace of Set and Get. It differs from gEfiGlobalVariableGuid, so a name such as
// BootOrder written under it is an ordinary variable.
constexpr EFI_GUID  mVendor = { 0x3C6B1F27, 0x0D42, 0x4E11, { 0x9A, 0x33, 0x52, 0x71, 0xC4, 0xE0, 0x1B, 0x6D } };
// The attribute sets the tests combine. UEFI allows runtime access only together with boot-service
// access, so a set with RT but without BS is spelled out in the one case that needs it refused.
constexpr UINT32    NV_BS_RT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32    BS       = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32    NV_BS    = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Fixture for the whole file. Calls a driver could make go through Rt, the runtime services table;
// seeding, inspection and fault injection go to HostDxe ().Variables () directly, which is the
// store behind that table.
class FakeVariableStoreTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    // The reset has to come before Rt is fetched, because the table belongs to the core that the
    // reset sets up. A test that resets again must fetch Rt again.
    HostPlatformReset ();
    Rt = HostDxe ().Core ().RuntimeServices ();
  }
  // Returns the status unchecked so that callers can expect failures. An empty Data becomes size 0
  // with a null pointer, which is the delete form, or the append-nothing form when the append bit
  // is set.
  EFI_STATUS Set (const char16_t *Name, UINT32 Attributes, std::vector<uint8_t> Data, const EFI_GUID &Guid = mVendor)
  {
    return Rt->SetVariable (Name, &Guid, Attributes, Data.size (), Data.empty () ? nullptr : Data.data ());
  }
  // Returns the value, or an empty vector when the read fails, so a caller that must tell the two
  // apart looks at Status. Attributes may stay null.
  std::vector<uint8_t> Get (const char16_t *Name, EFI_STATUS *Status, UINT32 *Attributes = nullptr,
                            const EFI_GUID &Guid = mVendor)
  {
    // 0x9000 bytes hold any non-volatile variable, whose header, name and data stop at 0x8400. A
    // volatile one may be larger and would come back as EFI_BUFFER_TOO_SMALL with no data.
    std::vector<uint8_t>  Data (0x9000);
    UINTN                 Size = Data.size ();
    *Status = Rt->GetVariable (Name, &Guid, Attributes, &Size, Data.data ());
    // After a failed read Size may hold the size that was needed rather than bytes delivered, so
    // it is used only on success.
    Data.resize (EFI_ERROR (*Status) ? 0 : Size);
    return Data;
  }
  EFI_RUNTIME_SERVICES  *Rt = nullptr;
};

// One rewrite of an existing variable: { 1, 2 } is stored with the attributes Stored, then Data is
// written with the attributes Written. After is the value read back, which for a refused write is
// still { 1, 2 }.
struct REWRITE_CASE {
  const char            *Label;
  UINT32                Stored;
  UINT32                Written;
  std::vector<uint8_t>  Data;
  EFI_STATUS            Expected;
  std::vector<uint8_t>  After;     // empty: deleted
};

// Each case runs with its own SetUp, so it starts from a reset store and no case sees the variable
// of another.
class VariableRewriteTest : public FakeVariableStoreTest, public ::testing::WithParamInterface<REWRITE_CASE> {};

TEST_P (VariableRewriteTest, RewriteFollowsTheAttributeRules)
{
  auto        &Case = GetParam ();
  EFI_STATUS  Status;
  // Asserted because without this first write the second would create the variable instead of
  // rewriting it, and the expected status would mean something else.
  ASSERT_EQ (Set (u"Setting", Case.Stored, { 1, 2 }), EFI_SUCCESS);
  EXPECT_EQ (Set (u"Setting", Case.Written, Case.Data), Case.Expected);
  // The read's status is not needed: a write of size zero deletes, so an empty result can only be
  // a variable that is gone.
  EXPECT_EQ (Get (u"Setting", &Status), Case.After);
}

// Attributes must equal the stored ones, with two exceptions. Zero attributes delete whatever data
// comes along, as { 9 } shows, and the append bit is left out of the comparison, so { 3 } appended
// to { 1, 2 } gives { 1, 2, 3 }. The comparison comes before the size-zero delete: an empty write
// with BS over NV_BS_RT is refused and the value stays.
const REWRITE_CASE  mRewriteCases[] = {
  { "SameAttributes",          NV_BS_RT, NV_BS_RT, { 3 }, EFI_SUCCESS, { 3 } },
  { "OtherAttributes",         NV_BS_RT, NV_BS, { 3 }, EFI_INVALID_PARAMETER, { 1, 2 } },
  { "VolatileOverNv",          NV_BS, BS, { 3 }, EFI_INVALID_PARAMETER, { 1, 2 } },
  { "SizeZeroDeletes",         NV_BS_RT, NV_BS_RT, {}, EFI_SUCCESS, {} },
  { "AttributesZeroDeletes",   NV_BS_RT, 0, { 9 }, EFI_SUCCESS, {} },
  { "SizeZeroOtherAttributes", NV_BS_RT, BS, {}, EFI_INVALID_PARAMETER, { 1, 2 } },
  { "AppendAddsData",          NV_BS, NV_BS | EFI_VARIABLE_APPEND_WRITE, { 3 }, EFI_SUCCESS, { 1, 2, 3 } },
  { "AppendNothingKeeps",      NV_BS, NV_BS | EFI_VARIABLE_APPEND_WRITE, {}, EFI_SUCCESS, { 1, 2 } },
  { "RuntimeWithoutBoot",      NV_BS_RT, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS, { 3 },
    EFI_INVALID_PARAMETER, { 1, 2 } },
  { "UnknownAttributeBit",     NV_BS, NV_BS | 0x100, { 3 }, EFI_INVALID_PARAMETER, { 1, 2 } },
  { "AuthenticatedWrite",      NV_BS, NV_BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, { 3 }, EFI_UNSUPPORTED, { 1, 2 } },
  { "TimeBasedAuthenticated",  NV_BS, NV_BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, { 3 },
    EFI_SECURITY_VIOLATION, { 1, 2 } },
};
// The label becomes part of the test name. GoogleTest accepts only unique names made of letters,
// digits and underscores, so labels are written without spaces.
INSTANTIATE_TEST_SUITE_P (Attributes, VariableRewriteTest, ::testing::ValuesIn (mRewriteCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// As OVMF answers: deleting a missing variable is not found, appending nothing to it succeeds.
TEST_F (FakeVariableStoreTest, DeletingOrAppendingNothingToAMissingVariable)
{
  EXPECT_EQ (Set (u"Missing", NV_BS, {}), EFI_NOT_FOUND);
  EXPECT_EQ (Set (u"Missing", NV_BS | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);
  EFI_STATUS  Status;
  // Shows that the successful empty append above did not create an empty variable.
  Get (u"Missing", &Status);
  EXPECT_EQ (Status, EFI_NOT_FOUND);
  EXPECT_EQ (Set (u"", NV_BS, { 1 }), EFI_INVALID_PARAMETER);
  // Called directly because the Set helper passes a null pointer only with size 0, and this case
  // needs four bytes claimed with no data behind them.
  EXPECT_EQ (Rt->SetVariable (u"X", &mVendor, NV_BS, 4, nullptr), EFI_INVALID_PARAMETER);
}

// What Debian's OVMF answered to these writes from a UEFI application: the global namespace has
// the same rules as any other, and no checks of names, sizes or contents on top. The store keeps
// that answer (a damaged OS write is played through it); the core's SetVariable is stricter.
struct GLOBAL_CASE { const char *Label; const char16_t *Name; UINT32 Attributes; std::vector<uint8_t> Data; EFI_STATUS Expected; };

// Covers the store's own answer to writes in the global namespace; GlobalVariableRuleTest covers
// the stricter path through SetVariable.
class GlobalVariableTest : public FakeVariableStoreTest, public ::testing::WithParamInterface<GLOBAL_CASE> {};

// Writes through Variables ().Set instead of Rt->SetVariable, so the rules that bind drivers are
// not applied. Through Rt, a case such as the three-byte BootOrder would fault instead of
// returning a status.
TEST_P (GlobalVariableTest, GlobalNamespaceBehavesAsTheReferenceFirmware)
{
  auto  &Case = GetParam ();
  // The firmware's own variables the cases rewrite.
  HostDxe ().Variables ().Put (u"BootOrder", gEfiGlobalVariableGuid, NV_BS_RT, { 0, 0 });
  // Volatile, unlike BootOrder, so that the BootCurrentRewritten case matches the stored
  // attributes and is accepted.
  HostDxe ().Variables ().Put (u"BootCurrent", gEfiGlobalVariableGuid, BS | EFI_VARIABLE_RUNTIME_ACCESS, { 0, 0 });
  EXPECT_EQ (HostDxe ().Variables ().Set (Case.Name, &gEfiGlobalVariableGuid, Case.Attributes, Case.Data.size (),
                                          Case.Data.data ()), Case.Expected);
}

// The one refusal is BootOrderVolatile, and it comes from the ordinary attribute comparison with
// the seeded NV_BS_RT variable. Contents are not looked at: the three-byte BootOrder passes, and
// so does Boot000B, which announces a four-byte device path list and ends right after its
// description.
const GLOBAL_CASE  mGlobalCases[] = {
  { "UnknownName",            u"QzPriv", NV_BS_RT, { 1 }, EFI_SUCCESS },
  { "BootOptionLowerCaseHex", u"Boot000a", NV_BS_RT, { 1, 0, 0, 0, 4, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0 }, EFI_SUCCESS },
  { "BootOrderOddSize",       u"BootOrder", NV_BS_RT, { 1, 0, 2 }, EFI_SUCCESS },
  { "BootOrderVolatile",      u"BootOrder", BS | EFI_VARIABLE_RUNTIME_ACCESS, { 1, 0 }, EFI_INVALID_PARAMETER },
  { "BootCurrentRewritten",   u"BootCurrent", BS | EFI_VARIABLE_RUNTIME_ACCESS, { 1, 0 }, EFI_SUCCESS },
  { "BootNextWrongSize",      u"BootNext", NV_BS_RT, { 1, 0, 2 }, EFI_SUCCESS },
  { "PlatformLangUnterminated", u"PlatformLang", NV_BS_RT, { 'e', 'n' }, EFI_SUCCESS },
  { "TruncatedBootOption",    u"Boot000B", NV_BS_RT, { 1, 0, 0, 0, 4, 0, 'A', 0, 0, 0 }, EFI_SUCCESS },
};
INSTANTIATE_TEST_SUITE_P (Names, GlobalVariableTest, ::testing::ValuesIn (mGlobalCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// A driver's write of a global variable through SetVariable keeps the UEFI rules or
// faults. Expected is the start of the fault, "" for a write the store then answers.
struct RULE_CASE { const char *Label; const char16_t *Name; UINT32 Attributes; std::vector<uint8_t> Data; const char *Fault; };

// A broken rule shows as a thrown CoreFault and not as a status, so these cases carry the fault
// text where the other suites carry an EFI_STATUS.
class GlobalVariableRuleTest : public FakeVariableStoreTest, public ::testing::WithParamInterface<RULE_CASE> {};

TEST_P (GlobalVariableRuleTest, DriverWritesKeepTheRulesOrFault)
{
  auto  &Case = GetParam ();
  // Gives the append and delete cases something to work on. The value { 1, 0 } is also what a
  // refused write has to leave behind.
  HostDxe ().Variables ().Put (u"DriverOrder", gEfiGlobalVariableGuid, NV_BS_RT, { 1, 0 });
  std::string  Fault;
  try {
    // When SetVariable throws, the comparison is never reached, so EFI_SUCCESS is demanded just of
    // the writes that do not fault.
    EXPECT_EQ (Set (Case.Name, Case.Attributes, Case.Data, gEfiGlobalVariableGuid), EFI_SUCCESS);
  } catch (const CoreFault &Caught) {
    Fault = Caught.what ();
  }
  // The whole text is compared, so a case lists the complete message. An accepted write has to
  // leave Fault empty.
  EXPECT_EQ (Fault, Case.Fault);
  // A refused write changes nothing.
  if (!Fault.empty ()) {
    // DriverOrder is the one variable seeded here, so after a refusal any other name must be
    // missing and DriverOrder must still hold its two bytes.
    auto  *Stored = HostDxe ().Variables ().Find (Case.Name, gEfiGlobalVariableGuid);
    EXPECT_TRUE ((Stored == nullptr) || (Stored->Data == std::vector<uint8_t> { 1, 0 }));
  }
}

// Starts a load option with its four attribute bytes, 1 in little-endian order. The arguments go
// on with the two-byte FilePathListLength, the UTF-16 description, the device path list and
// optional data.
#define QZ_OPTION(...)  { 1, 0, 0, 0, __VA_ARGS__ }
// Sizes are judged on the bytes given. Boot0003 announces a list of 8 bytes but only 4 follow its
// description. SysPrep0001 has a 6-byte list whose node claims 8. The 0xAA after the end node of
// Boot0001 is optional data and accepted. In Key0000 the byte 0x40 sets InputKeyCount to 1, so 10
// fixed bytes and one 4-byte key make 14; Key0001 stops at 10. BootOrderX shows that the whole
// name has to match.
const RULE_CASE  mRuleCases[] = {
  { "BootOrder",              u"BootOrder", NV_BS_RT, { 1, 0, 2, 0 }, "" },
  { "BootOrderWithoutRt",     u"BootOrder", NV_BS, { 1, 0 }, "SetVariable: BootOrder written without NV+BS+RT" },
  { "BootOrderVolatile",      u"BootOrder", BS | EFI_VARIABLE_RUNTIME_ACCESS, { 1, 0 },
    "SetVariable: BootOrder written without NV+BS+RT" },
  { "BootOrderOddSize",       u"BootOrder", NV_BS_RT, { 1, 0, 2 }, "SetVariable: BootOrder has an odd size" },
  { "DriverOrderOddAppend",   u"DriverOrder", NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, { 2 },
    "SetVariable: DriverOrder has an odd size" },
  { "DriverOrderEvenAppend",  u"DriverOrder", NV_BS_RT | EFI_VARIABLE_APPEND_WRITE, { 2, 0 }, "" },
  { "DeleteWithZeroAttributes", u"DriverOrder", 0, {}, "" },
  { "BootNextWrongSize",      u"BootNext", NV_BS_RT, { 1, 0, 2, 0 }, "SetVariable: BootNext is not one UINT16" },
  { "TimeoutVolatile",        u"Timeout", BS | EFI_VARIABLE_RUNTIME_ACCESS, { 5, 0 },
    "SetVariable: Timeout written without NV+BS+RT" },
  { "Timeout",                u"Timeout", NV_BS_RT, { 5, 0 }, "" },
  { "BootOption",             u"Boot0001", NV_BS_RT, QZ_OPTION (4, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0, 0xAA), "" },
  { "BootOptionThreeBytes",   u"Boot0001", NV_BS_RT, { 1, 0, 0 }, "SetVariable: Boot0001 shorter than an EFI_LOAD_OPTION" },
  { "BootOptionNoTerminator", u"Boot0002", NV_BS_RT, QZ_OPTION (4, 0, 'A', 0, 'B', 0),
    "SetVariable: Boot0002 description is not terminated" },
  { "BootOptionPathTooLong",  u"Boot0003", NV_BS_RT, QZ_OPTION (8, 0, 'A', 0, 0, 0, 0x7F, 0xFF, 4, 0),
    "SetVariable: Boot0003 FilePathListLength does not fit the option" },
  { "DriverOptionNoEndNode",  u"Driver00A0", NV_BS_RT, QZ_OPTION (4, 0, 0, 0, 0x04, 0x04, 4, 0),
    "SetVariable: Driver00A0 the device path list does not end with an end node" },
  { "SysPrepNodeOverruns",    u"SysPrep0001", NV_BS_RT, QZ_OPTION (6, 0, 0, 0, 0x7F, 0xFF, 8, 0, 0, 0),
    "SetVariable: SysPrep0001 a device path node runs past FilePathListLength" },
  { "BootOptionWithoutRt",    u"Boot0005", NV_BS, QZ_OPTION (4, 0, 0, 0, 0x7F, 0xFF, 4, 0),
    "SetVariable: Boot0005 written without NV+BS+RT" },
  { "KeyOptionOneKey",        u"Key0000", NV_BS_RT, { 0, 0, 0, 0x40, 1, 2, 3, 4, 1, 0, 0, 0, 0x0D, 0 }, "" },
  { "KeyOptionShort",         u"Key0001", NV_BS_RT, { 0, 0, 0, 0x40, 1, 2, 3, 4, 1, 0 },
    "SetVariable: Key0001 size is not that of its InputKeyCount keys" },
  { "NotAGlobalName",         u"BootOrderX", NV_BS, { 1 }, "" },
};
#undef QZ_OPTION
INSTANTIATE_TEST_SUITE_P (Rules, GlobalVariableRuleTest, ::testing::ValuesIn (mRuleCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

// Shows the two limits of the driver rules. The same odd-sized BootOrder that faults in the rule
// cases is accepted under another vendor, and in the global namespace once the store is at
// runtime.
TEST_F (FakeVariableStoreTest, GlobalVariableRulesBindDriversOnlyWhileBootServicesLast)
{
  // The same name under another vendor is no global variable.
  EXPECT_EQ (Set (u"BootOrder", NV_BS, { 1, 0, 2 }), EFI_SUCCESS);
  // After ExitBootServices the OS's write is answered as the reference firmware answers it.
  HostDxe ().Variables ().SetAtRuntime (true);
  // NV_BS_RT is needed here, since at runtime a write without runtime access is refused for its
  // attributes alone.
  EXPECT_EQ (Set (u"BootOrder", NV_BS_RT, { 1, 0, 2 }, gEfiGlobalVariableGuid), EFI_SUCCESS);
}

TEST_F (FakeVariableStoreTest, LimitsMatchTheReferenceFirmware)
{
  // The numbers Debian's OVMF (4 MiB flash) reports.
  UINT64  Max = 0, Remaining = 0, MaxVariable = 0;
  // Asked while the store is still empty, which is why Remaining can be compared with Max below.
  ASSERT_EQ (Rt->QueryVariableInfo (NV_BS_RT, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  EXPECT_EQ (Max, 0x3FF9Cu);
  EXPECT_EQ (Remaining, Max);
  // The per-variable limit covers name and data without the header: 0x8400 - 0x3C = 0x83C4. The
  // volatile figure below follows the same pattern, 0x40000 - 0x3C = 0x3FFC4.
  EXPECT_EQ (MaxVariable, 0x83C4u);
  ASSERT_EQ (Rt->QueryVariableInfo (BS, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  EXPECT_EQ (Max, 0x7FFE4u);
  EXPECT_EQ (MaxVariable, 0x3FFC4u);

  // Name "Big" takes 8 bytes: header + name + data may reach 0x8400, not more (OVMF agrees).
  std::vector<uint8_t>  Largest (0x8400 - 0x3C - 8, 0x5A);
  // Exactly at the limit: 0x3C of header, 8 of name and 0x83BC of data make 0x8400.
  EXPECT_EQ (Set (u"Big", NV_BS, Largest), EFI_SUCCESS);
  Largest.push_back (0);
  // One more data byte and a name of 10 bytes instead of 8 give 0x8403, three over the limit.
  EXPECT_EQ (Set (u"Big2", NV_BS, Largest), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Set (u"Big2", BS, Largest), EFI_SUCCESS);       // volatile variables may be larger
  ASSERT_EQ (Rt->QueryVariableInfo (NV_BS_RT, &Max, &Remaining, &MaxVariable), EFI_SUCCESS);
  // The full 0x8400 is charged, header and name included. The volatile Big2 does not reduce the
  // non-volatile space.
  EXPECT_EQ (Remaining, 0x3FF9Cu - 0x8400u);
  EXPECT_EQ (Rt->QueryVariableInfo (0, &Max, &Remaining, &MaxVariable), EFI_INVALID_PARAMETER);

  // The store fills up.
  std::vector<uint8_t>  Chunk (0x8000, 1);
  EFI_STATUS            Status = EFI_SUCCESS;
  // Each round needs a new name, as rewriting one variable would replace it instead of using more
  // space. A chunk takes 0x3C + 12 + 0x8000 = 0x8048 bytes and 0x37B9C are left, room for six, so
  // the loop ends on an error well before its bound of 16.
  for (int Index = 0; (Index < 16) && !EFI_ERROR (Status); Index++) {
    std::u16string  Name = u"Fill" + std::u16string (1, (char16_t)(u'A' + Index));
    Status = Set (Name.c_str (), NV_BS, Chunk);
  }
  EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES);
}

TEST_F (FakeVariableStoreTest, GetVariableSizesAndErrors)
{
  Set (u"Four", BS, { 1, 2, 3, 4 });
  UINT8   Buffer[8] = { 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
  // Two bytes short of the variable's four. The failed call writes 4 back into Size, and the calls
  // below rely on that value.
  UINTN   Size      = 2;
  UINT32  Attributes = 0;
  EXPECT_EQ (Rt->GetVariable (u"Four", &mVendor, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 4u);
  EXPECT_EQ (Buffer[0], 0xEE);
  // Size is 4 by now, so the null buffer is refused as a parameter and not as being too small.
  EXPECT_EQ (Rt->GetVariable (u"Four", &mVendor, &Attributes, &Size, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Rt->GetVariable (u"Four", &mVendor, &Attributes, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Attributes, BS);
  // The byte behind the four returned ones keeps its filler, so no more than the variable was
  // written.
  EXPECT_EQ (Buffer[4], 0xEE);
  // An empty name is simply not found when reading, while SetVariable refuses it as an invalid
  // parameter.
  EXPECT_EQ (Rt->GetVariable (u"", &mVendor, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ (Rt->GetVariable (u"Four", &mVendor, nullptr, nullptr, Buffer), EFI_INVALID_PARAMETER);
}

// Walks the store through GetNextVariableName. Volatile is written second but listed first, and
// rewriting NvFirst puts it behind NvSecond.
TEST_F (FakeVariableStoreTest, EnumerationWalksVolatileThenNvInWriteOrder)
{
  Set (u"NvFirst", NV_BS, { 1 });
  Set (u"Volatile", BS, { 1 });
  Set (u"NvSecond", NV_BS, { 1 });
  Set (u"NvFirst", NV_BS, { 2 });     // rewritten: moves to the end

  std::vector<std::u16string>  Names;
  // An empty name starts the enumeration. Each call replaces Name and Guid with the next
  // variable's, and the following call takes them as the position to go on from.
  CHAR16    Name[64] = {};
  EFI_GUID  Guid     = {};
  for (;;) {
    // Set again in every round, because the call overwrites it with the size of the name it
    // returned.
    UINTN       Size   = sizeof (Name);
    EFI_STATUS  Status = Rt->GetNextVariableName (&Size, Name, &Guid);
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    ASSERT_EQ (Status, EFI_SUCCESS);
    Names.push_back (Name);
  }
  EXPECT_EQ (Names, (std::vector<std::u16string> { u"Volatile", u"NvSecond", u"NvFirst" }));

  UINTN  Small = 4;
  // Restarts the enumeration at its first variable. Volatile needs 9 characters of two bytes, 18
  // in all, so 4 bytes are too few and the needed size comes back in Small.
  Name[0] = 0;
  EXPECT_EQ (Rt->GetNextVariableName (&Small, Name, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Small, sizeof (u"Volatile"));
  // A non-empty name has to be that of an existing variable; otherwise there is no position to go
  // on from.
  CHAR16  Unknown[] = u"NotThere";
  UINTN   Size      = sizeof (Unknown);
  EXPECT_EQ (Rt->GetNextVariableName (&Size, Unknown, &Guid), EFI_INVALID_PARAMETER);
}

TEST_F (FakeVariableStoreTest, AfterExitBootServicesOnlyRuntimeVariablesExist)
{
  Set (u"BootOnly", NV_BS, { 1 });
  Set (u"Runtime", NV_BS_RT, { 1 });
  // Switches the store alone to its runtime behaviour; the variables were written before, while
  // boot services lasted.
  HostDxe ().Variables ().SetAtRuntime (true);
  EFI_STATUS  Status;
  Get (u"BootOnly", &Status);
  EXPECT_EQ (Status, EFI_NOT_FOUND);
  Get (u"Runtime", &Status);
  EXPECT_EQ (Status, EFI_SUCCESS);
  EXPECT_EQ (Set (u"BootOnly", NV_BS, { 2 }), EFI_INVALID_PARAMETER);
  // A delete carries no attributes to refuse, so the answer comes from the variable itself: it is
  // hidden from reads at runtime, yet deleting it is write-protected rather than not found.
  EXPECT_EQ (Set (u"BootOnly", 0, {}), EFI_WRITE_PROTECTED);
  // Runtime access does not help here: at runtime a new variable also has to be non-volatile.
  EXPECT_EQ (Set (u"NewVolatile", BS | EFI_VARIABLE_RUNTIME_ACCESS, { 1 }), EFI_INVALID_PARAMETER);
}

// Separates two kinds of reset. ResetInto keeps the non-volatile variables as a reboot does, while
// HostPlatformReset empties the store, after which the saved file is the only source of the value.
TEST_F (FakeVariableStoreTest, NvSurvivesResetsAndTheNvFileVolatileDoesNot)
{
  ASSERT_EQ (Set (u"Nv", NV_BS_RT, { 7 }), EFI_SUCCESS);
  ASSERT_EQ (Set (u"Volatile", BS, { 8 }), EFI_SUCCESS);
  HostDxe ().ResetInto (EfiResetCold);
  // The reset sets up a new core, so the table fetched earlier must not be used any more.
  Rt = HostDxe ().Core ().RuntimeServices ();
  EFI_STATUS  Status;
  EXPECT_EQ (Get (u"Nv", &Status), std::vector<uint8_t> { 7 });
  Get (u"Volatile", &Status);
  EXPECT_EQ (Status, EFI_NOT_FOUND);

  std::string  Path = testing::TempDir () + "/nv-store-test.bin";
  ASSERT_TRUE (HostDxe ().Variables ().SaveNv (Path));
  HostPlatformReset ();
  Rt = HostDxe ().Core ().RuntimeServices ();
  // Proves the store is empty before the load; otherwise the value read below could be a leftover
  // instead of coming from the file.
  Get (u"Nv", &Status);
  EXPECT_EQ (Status, EFI_NOT_FOUND);
  ASSERT_TRUE (HostDxe ().Variables ().LoadNv (Path));
  UINT32  Attributes = 0;
  EXPECT_EQ (Get (u"Nv", &Status, &Attributes), std::vector<uint8_t> { 7 });
  // The file keeps the attributes along with the data, so a later rewrite is still compared with
  // the original ones.
  EXPECT_EQ (Attributes, NV_BS_RT);
  std::remove (Path.c_str ());
}

TEST_F (FakeVariableStoreTest, InjectedFaultsAndTheWriteLog)
{
  // Armed for one name: the write of Other passes and leaves the fault waiting. The first write of
  // Target uses it up, so the second succeeds.
  HostDxe ().Variables ().FailNextSet (EFI_DEVICE_ERROR, u"Target");
  EXPECT_EQ (Set (u"Other", BS, { 1 }), EFI_SUCCESS);
  EXPECT_EQ (Set (u"Target", BS, { 1 }), EFI_DEVICE_ERROR);
  EXPECT_EQ (Set (u"Target", BS, { 1 }), EFI_SUCCESS);
  // Failed writes are counted and logged too. Writes ()[0] is Other, [1] the failed Target and [2]
  // the repeated one.
  EXPECT_EQ (HostDxe ().Variables ().SetCount (u"Target"), 2u);
  EXPECT_EQ (HostDxe ().Variables ().Writes ()[1].Status, EFI_DEVICE_ERROR);
  // Takes no name, so it hits whichever variable is read next.
  HostDxe ().Variables ().FailNextGet (EFI_DEVICE_ERROR);
  EFI_STATUS  Status;
  Get (u"Other", &Status);
  EXPECT_EQ (Status, EFI_DEVICE_ERROR);
}

}  // namespace
