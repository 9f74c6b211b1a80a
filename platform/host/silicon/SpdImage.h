/** @file  SPD image generator: DDR3 (256 bytes), DDR4 (512 bytes) and LPDDR3 (512 bytes, DDR4
           base layout) serial-presence-detect images from module parameters, laid out as the JEDEC
           SPD annexes place the fields, with the CRC-16s where those layouts put them and the XMP
           blocks (XMP 1.3 for DDR3, XMP 2.0 for DDR4). Timings left at 0 take the JEDEC speed-bin
           value for the data rate. **/
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace QzHost {

enum class SpdDramType : uint8_t { Ddr3, Ddr4, Lpddr3 };

// Timings in picoseconds; 0 = derive from the data rate and density.
struct SpdTimings {
  uint32_t DataRate = 0;     // MT/s of the profile (tCKmin = 2,000,000 / rate ps); 0 = module rate
  uint32_t Cl       = 0;     // CAS latency in clocks; tAA = Cl x tCK
  uint32_t tAA = 0, tRCD = 0, tRP = 0, tRAS = 0, tRC = 0, tRFC1 = 0, tRFC2 = 0, tRFC4 = 0, tFAW = 0;
  uint32_t tRRD_S = 0, tRRD_L = 0, tCCD_L = 0, tWR = 0, tWTR_S = 0, tWTR_L = 0, tRTP = 0;
  uint32_t tRPab = 0;        // LPDDR3 all-bank precharge
  uint32_t CasMask = 0;      // supported CLs as the SPD encodes them; 0 = every CL from the lowest to Cl + 4
  uint32_t VoltageMv = 0;    // XMP profiles only (e.g. 1350)
  uint32_t Cwl = 0;          // XMP DDR3 CAS write latency in clocks
};

struct SpdParameters {
  SpdDramType Type         = SpdDramType::Ddr4;
  uint32_t    DensityGbit  = 8;        // per SDRAM die: DDR3 1..8, DDR4 2..16, LPDDR3 4..8 (Gbit)
  uint32_t    Ranks        = 1;        // package ranks, 1..2 (the encoding allows up to 8)
  uint32_t    DeviceWidth  = 8;        // 4, 8, 16 or 32
  bool        Ecc          = false;
  uint8_t     ModuleType   = 0;        // SPD byte 3 bits 3:0; 0 = 2 (UDIMM), LPDDR3 14 (soldered)
  bool        Ddr3LowVoltage = true;   // DDR3 byte 6 bit 1 (1.35 V operable)
  bool        AddressMirror  = false;  // rank 1 mirrored
  uint8_t     MaxActivateCode = 8;     // byte 7 (DDR4) / 41 (DDR3) bits 3:0; 8 = unlimited
  uint8_t     RawCard      = 0;        // reference raw card byte (130 / 62)
  bool        ThermalSensor = false;
  SpdTimings  Timing;                  // standard profile; DataRate required
  bool        Xmp          = false;
  SpdTimings  XmpProfile1;             // used when Xmp is set
  bool        XmpProfile2Enabled = false;
  SpdTimings  XmpProfile2;
  uint16_t    ModuleManufacturer = 0x2C80;   // JEP106, little-endian in the SPD (bank byte with parity, id)
  uint16_t    DramManufacturer   = 0x2C80;
  uint8_t     ManufacturingYear  = 0x23;     // BCD as the SPD stores it
  uint8_t     ManufacturingWeek  = 0x14;     // BCD
  uint32_t    SerialNumber       = 0x12345678;
  std::string PartNumber         = "QZ-DIMM-8G";   // padded with spaces to 20 (DDR4) or 18 (DDR3) bytes
  bool        Ddr3CrcShort       = false;  // DDR3 byte 0 bit 7: CRC over 0-116 instead of 0-125
  bool        Lpddr3Ddr3Layout   = false;  // LPDDR3 as byte 2 = 0xF1 on the DDR3 layout (module type 0 = 3)
};

// A JEP106 maker code as the SPD stores it (little-endian u16): the continuation count of the
// bank (1-based) in the low byte and the id in the high byte, each with odd parity in bit 7.
uint16_t Jep106Code (uint32_t Bank, uint8_t Id);

// CRC-16 of JEDEC SPDs: polynomial 0x1021, initial 0, MSB first, no final XOR.
uint16_t SpdCrc16 (const uint8_t *Data, size_t Length);

// The SPD image; throws std::invalid_argument on parameters the layout cannot express.
std::vector<uint8_t> BuildSpdImage (const SpdParameters &Parameters);

// Module size in MB (what the SPD decoders compute).
uint32_t SpdModuleSizeMb (const SpdParameters &Parameters);

}  // namespace QzHost
