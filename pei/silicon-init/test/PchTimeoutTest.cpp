/** @file  Time-outs of the PCH library's bounded waits: an interface the model keeps busy ends the
           code's own poll with its error status. The SBI poll counts 0x0FFFFFFF reads, so the
           machine's access guard is raised above that bound; each such case costs about 20 s of
           host time (more under the sanitizers), which is why they live in their own binary. **/
#include "PchTestBoard.h"

#include <gtest/gtest.h>

#include "PchLib.h"

namespace {

using PchTest::PchTestBoard;

// A stuck interface ends the code's own bounded poll (0x0FFFFFFF polls) with EFI_DEVICE_ERROR.
// The poll counts accesses, so the machine's guard is raised above the bound for these cases.
struct SBI_STUCK_CASE { const char *Label; bool BusyBeforeTheCall; UINT8 Response; size_t Executed; };

const SBI_STUCK_CASE  kSbiStuck[] = {
  { "BusyBeforeTheCall", true, 0xAA, 0 },   // nothing is sent, *Response untouched
  { "NeverCompletes", false, PCH_SBI_RESPONSE_NONE, 0 },   // started, never executed: no response
};

class PchSbiStuckTest : public ::testing::TestWithParam<SBI_STUCK_CASE> {};

TEST_P (PchSbiStuckTest, BoundedPollEndsWithDeviceError)
{
  PchTestBoard  Board;
  Board.M.SetAccessLimit (0x0FFFFFFFull + 1000000);
  Board.Pch.SetSbiStuckBusy (true);
  if (GetParam ().BusyBeforeTheCall) {
    PciWrite16 (PCI_LIB_ADDRESS (0, 31, 1, 0xD8), 1);
  }
  Board.HideP2sb (true);
  UINT32  Data     = 0x5A5A5A5A;
  UINT8   Response = 0xAA;

  EXPECT_EQ (PchSbiExecute (0xE0, 0xFC, PCH_SBI_PRIVATE_READ, 0xE0, &Data, &Response), EFI_DEVICE_ERROR);
  EXPECT_EQ (Response, GetParam ().Response);
  EXPECT_EQ (Data, 0x5A5A5A5Au);
  EXPECT_EQ (Board.SbiMessages ().size (), GetParam ().Executed);
  EXPECT_TRUE (Board.P2sb->Hidden) << "hidden again on the error path";
}

INSTANTIATE_TEST_SUITE_P (Interfaces, PchSbiStuckTest, ::testing::ValuesIn (kSbiStuck),
                          [] (const ::testing::TestParamInfo<SBI_STUCK_CASE> &Info) { return std::string (Info.param.Label); });

}  // namespace
