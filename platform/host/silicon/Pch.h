/** @file  The PCH of the simulated board, as register files with reset values, masks and hooks:
           LPC (0:31:0) with its generic I/O ranges in front of the POST-code ports 0x80-0x8F
           (nothing reaches them while no range decodes them), P2SB (0:31:1) with the sideband window (port id << 16) and SBI message
           execution, PMC (0:31:2) with ACPI base, PWRM base and ETR3, the ACPI I/O block (PM1,
           the PM timer of the machine core, SMI, the overclocking watchdog, GPE0), PWRM MMIO, the
           8259 pair, HPET, the SPI controller with its flash (FlashModel.h), the SMBus host
           controller with its devices (SmbusModel.h), the RTC alias ports 0x74/0x75, SATA with
           its indexed probe registers, the serial functions of device 25 and, on request, the
           PCIe root ports with their links.

           Reset values are the machine as SEC hands it to PEI: ACPI and PWRM decode on, the
           sideband BAR programmed, P2SB visible. Moving a base (PMC 0x40/0x48, P2SB 0x10, P2SB
           0x60, SMBus 0x20, SPI BAR0) moves the decode the way the silicon does. **/
#pragma once
#include "HostMachine.h"
#include "FlashModel.h"
#include "SmbusModel.h"

#include <map>
#include <memory>
#include <vector>

namespace QzHost {

struct PchConfig {
  uint16_t LpcDeviceId   = 0xA2C5;     // second-generation H PCH
  uint8_t  LpcRevision   = 0x00;
  uint16_t AcpiBase      = 0x1800;
  uint32_t PwrmBase      = 0xFE000000;
  uint32_t SbregBar      = 0xFD000000;
  uint16_t SmbusBase     = 0x0000;     // 0 until the policy programs it
  uint32_t SpiBar        = 0x00000000; // SiliconInitPei programs 0xFE010000
  bool     P2sbHidden    = false;
  uint8_t  HpetSelect    = 0;          // P2SB 0x60 bits 1:0
  // LPC generic I/O ranges (0x84-0x90) as SEC leaves them: the POST-code ports 0x80-0x8F open
  // in the first, so POST codes reach the latch from the first instruction of PEI on.
  uint32_t LpcGenericRanges[4] = { 0x000C0081, 0, 0, 0 };
  FlashLayout Flash;                   // components, regions, straps and access of the SPI flash
  // The trace hub (0:31:7) with its MTB registers behind BAR0; absent unless a board asks for it.
  bool     TraceHub          = false;
  uint64_t TraceHubBar       = 0;      // BAR0 as SEC left it (0: not programmed)
  bool     TraceHubMemory    = false;  // memory-space enable as SEC left it
  bool     RtcPowerFailure   = false;  // PMC 0xA4 bit 2: the RTC well lost power
  uint32_t FuseDisable       = 0;      // PWRM 0x644, read-only: functions fused off
  // SATA (0:23:0) and which of its three indexed units answer the probe (bit i: unit i).
  bool     Sata              = true;
  uint8_t  SataUnits         = 0x7;
  // PCIe root ports 0:28/29/27.x, modelled when this is not empty (entry i: root port i, up to
  // the PCH's count). A port with a device trains its link RelinkNs after link disable clears.
  struct RootPort { bool FusedOff = false; bool Device = false; uint64_t RelinkNs = 3000000; };
  std::vector<RootPort> RootPorts;
  uint8_t  PcieLaneConfig[6] = {};     // per controller: its first port's 0xFC bits 15:14
  uint32_t LaneOwners[4] = {};         // FIA 0x250-0x25C: a nibble per HSIO lane (0 PCIe, 2 SATA)
};

class PchModel {
 public:
  explicit PchModel (const PchConfig &Config);
  ~PchModel ();

  // PCI functions (valid while the machine is not cleared).
  PciFunction &Lpc, &P2sb, &Pmc, &Smbus, &Spi;

  // Sideband private configuration registers of a port (64 KB, strict: the registers below and
  // the storage ranges the board declares; any other offset fails the test).
  RegisterFile &Pcr (uint8_t PortId);
  RegisterFile &Acpi () { return mAcpi; }        // ACPI I/O block, offsets from the ACPI base
  RegisterFile &Pwrm () { return mPwrm; }
  RegisterFile &Hpet () { return mHpet; }
  FlashModel   &Flash () { return *mFlash; }
  // The trace hub's function and MTB registers (NULL without a trace hub).
  PciFunction  *TraceHub () { return mTraceHub; }
  RegisterFile &TraceHubMtb () { return mTraceHubMtb; }
  // Root port Port's function (NULL when root ports are not modelled or the PCH has no such port).
  PciFunction  *RootPort (uint32_t Port) { return Port < mRootPorts.size () ? mRootPorts[Port] : nullptr; }
  // SATA (NULL without SATA) and the serial functions the sideband parks (0:25:1, 0:25:2).
  PciFunction  *Sata () { return mSata; }
  PciFunction  *SerialIo (uint32_t Function) { return Function == 1 ? mSerialIo[0] : Function == 2 ? mSerialIo[1] : nullptr; }
  SmbusModel   &SmbusBus () { return *mSmbus; }
  uint8_t      PicMask (bool Slave) const { return Slave ? mPicMask[1] : mPicMask[0]; }

  // TRUE when an enabled LPC generic I/O range decodes Port: bits 15:2 match the range's base
  // except where its address mask (bits 23:18, address bits 7:2) says any value matches.
  bool     LpcDecodes (uint16_t Port) const;
  // Bytes written to ports 0x82/0x83 through a decoding LPC range, in order (port, byte).
  const std::vector<std::pair<uint16_t, uint8_t>> &ExtraPostBytes () const { return mExtraPostBytes; }
  // POST-code writes that reached 0x80-0x8F while no range decoded them (master-aborted).
  uint32_t UndecodedPostWrites () const { return mUndecodedPostWrites; }

  uint16_t AcpiBase () const;
  uint32_t PwrmBase () const;
  uint32_t SbregBar () const;
  uint64_t HpetBase () const { return 0xFED00000ull + 0x1000ull * (mHpetSelectNow & 3); }

  // HPET main counter (24 MHz while GEN_CONF bit 0 is set). Setting it places the count near
  // a wrap for tests.
  uint64_t HpetCounter () const;
  void     SetHpetCounter (uint64_t Value);

  // SBI: a record of the messages executed, and switches that make them fail.
  struct SbiMessage { uint8_t PortId; uint32_t Offset; uint8_t Opcode; uint8_t Fid; uint32_t Data; uint8_t Status; };
  const std::vector<SbiMessage> &SbiLog () const { return mSbiLog; }
  void SetSbiResponse (int Status) { mSbiForcedStatus = Status; }     // -1: model decides; 0..3 forced
  void SetSbiStuckBusy (bool Stuck) { P2sb.Config.SetStuck (Stuck); }

  // Watchdog: the virtual time at which a running watchdog expires (0 when not running).
  uint64_t WatchdogDeadlineNs () const { return mWatchdogDeadline; }

 private:
  void DefineLpc ();
  void DefineP2sb ();
  void DefinePmc ();
  void DefineAcpi ();
  void DefineHpet ();
  void DefinePic ();
  void DefinePcrPorts ();
  void MapAcpi ();
  void MapPwrm ();
  void MapSideband ();
  void MapLpcPorts ();
  void MapHpet ();
  void DefineTraceHub ();
  void DefineSata ();
  void DefineSerialIo ();
  void DefineRtcAlias ();
  void DefineRootPorts ();
  void RootPortLinkControl (uint32_t Port);
  void UpdateRootPortVisibility ();
  uint32_t PsfRootPortRegister (uint32_t Port) const;
  PciFunction *SbiConfigTarget (uint8_t PortId, uint8_t Fid);
  void MapTraceHub ();
  void SbiExecute ();
  void WatchdogWrite (uint64_t Old, uint64_t Written);
  void WatchdogExpired ();
  void AfterReset (ResetKind Kind);

  PchConfig                     mConfig;
  std::map<uint8_t, std::unique_ptr<RegisterFile>> mPcr;
  RegisterFile                  mAcpi, mPwrm, mHpet, mTraceHubMtb;
  PciFunction                   *mTraceHub = nullptr;
  PciFunction                   *mSata = nullptr;
  PciFunction                   *mSerialIo[2] = { nullptr, nullptr };
  std::vector<PciFunction *>    mRootPorts;
  std::vector<uint64_t>         mRelinkEvent;
  uint64_t                      mTraceHubMapped = 0;
  std::unique_ptr<FlashModel>   mFlash;
  std::unique_ptr<SmbusModel>   mSmbus;
  uint16_t                      mAcpiMapped = 0;      // base currently decoded (0 = none)
  uint64_t                      mPwrmMapped = 0;
  uint64_t                      mSbregMapped = 0;
  uint64_t                      mHpetMapped = 0;
  uint8_t                       mHpetSelectNow = 0;
  uint64_t                      mHpetBaseCount = 0, mHpetBaseNs = 0;
  bool                          mHpetRunning = false;
  uint8_t                       mPicMask[2] = { 0, 0 };
  int                           mPicInit[2] = { 0, 0 };   // ICW words still expected on the data port
  bool                          mPicIcw4[2] = { false, false };
  std::vector<SbiMessage>       mSbiLog;
  int                           mSbiForcedStatus = -1;
  uint64_t                      mWatchdogDeadline = 0;
  uint64_t                      mWatchdogEvent = 0;
  uint32_t                      mUndecodedPostWrites = 0;
  std::vector<std::pair<uint16_t, uint8_t>> mExtraPostBytes;
};

}  // namespace QzHost
