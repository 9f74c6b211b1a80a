/** @file  HII configuration routing protocol: routes <ConfigRequest>/<ConfigResp> strings to the drivers
           that own the stores, and converts between them and buffers. Progress points into the input
           string, so the inputs keep the non-const string type. **/
#pragma once
#include "../UefiServiceTables.h"
#include "../UefiHii.h"
#include "DevicePath.h"

// Declares the table that carries configuration strings between a caller and the stores behind
// them. ExtractConfig, ExportConfig and RouteConfig deal in whole strings, while BlockToConfig and
// ConfigToBlock convert between a string and a raw byte buffer supplied by the caller.
// GetAltConfig picks one alternative configuration out of a response string. A string with several
// parts can fail midway, which is why the parsing calls report Progress.
inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
  0x587e72d7, 0xcc50, 0x4f79, { 0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f }
};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
typedef struct EFI_HII_CONFIG_ROUTING_PROTOCOL EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Results strings are pool the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_HII_EXTRACT_CONFIG) (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                     IN CONST EFI_STRING Request, OUT EFI_STRING *Progress,
                                                     OUT EFI_STRING *Results);
// Takes no request string and so has no Progress either: there is no input in which to mark a
// failing place.
typedef EFI_STATUS (EFIAPI *EFI_HII_EXPORT_CONFIG) (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    OUT EFI_STRING *Results);
typedef EFI_STATUS (EFIAPI *EFI_HII_ROUTE_CONFIG) (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   IN CONST EFI_STRING Configuration, OUT EFI_STRING *Progress);
// BlockSize is passed by value because Block is only read here; the string made from it comes back
// through Config.
typedef EFI_STATUS (EFIAPI *EFI_HII_BLOCK_TO_CONFIG) (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                      IN CONST EFI_STRING ConfigRequest, IN CONST UINT8 *Block,
                                                      IN CONST UINTN BlockSize, OUT EFI_STRING *Config,
                                                      OUT EFI_STRING *Progress);
// Block is the destination and BlockSize goes in and comes out, so reload it with the buffer's
// capacity before every call.
typedef EFI_STATUS (EFIAPI *EFI_HII_CONFIG_TO_BLOCK) (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                      IN CONST EFI_STRING ConfigResp, IN OUT UINT8 *Block,
                                                      IN OUT UINTN *BlockSize, OUT EFI_STRING *Progress);
// AltCfgId is a pointer, so a missing id can be told apart from id 0.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_ALT_CFG) (IN CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  IN CONST EFI_STRING ConfigResp, IN CONST EFI_GUID *Guid,
                                                  IN CONST EFI_STRING Name,
                                                  IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  IN CONST UINT16 *AltCfgId, OUT EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG   ExtractConfig;
  EFI_HII_EXPORT_CONFIG    ExportConfig;
  EFI_HII_ROUTE_CONFIG     RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG  BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK  ConfigToBlock;
  EFI_HII_GET_ALT_CFG      GetAltConfig;
};
// RouteConfig is entry 2 here, behind ExportConfig, but entry 1 in the configuration access table.
// The two tables are not interchangeable.
static_assert (OFFSET_OF (EFI_HII_CONFIG_ROUTING_PROTOCOL, RouteConfig) == 2 * sizeof (VOID *), "routing RouteConfig");
static_assert (OFFSET_OF (EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == 3 * sizeof (VOID *), "routing BlockToConfig");
static_assert (OFFSET_OF (EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 4 * sizeof (VOID *), "routing ConfigToBlock");
static_assert (sizeof (EFI_HII_CONFIG_ROUTING_PROTOCOL) == 6 * sizeof (VOID *), "routing size");
