/** @file  Doubles of the recovery run's outside services, for the white-box tests and the fuzz
           target of the manifests:
           - EFI_REGULAR_EXPRESSION_PROTOCOL on POSIX regcomp/regexec over the ASCII form of the
             text (characters above 0x7E become 0x7F, which no class of the pattern holds);
           - CRYPTO_SERVICE_PROTOCOL +0x08 and +0x10 on libcrypto: RSA PKCS#1 v1.5 with SHA-256
             under a 256-byte big-endian modulus with exponent 65537, and SHA-256;
           - the test key of test/data (a PEM private key): its modulus and signatures by it. **/
#pragma once
#include <Uefi.h>
#include <CryptoService.h>
#include <Protocol/RegularExpression.h>

#include <cstdint>
#include <string>
#include <vector>

namespace RecoveryTest {

EFI_REGULAR_EXPRESSION_PROTOCOL *RegexDouble ();
void InstallRegexDouble ();

#ifndef RECOVERY_NO_CRYPTO_DOUBLE
CRYPTO_SERVICE_PROTOCOL *CryptoDouble ();
void InstallCryptoDouble ();
// The test key's modulus (256 bytes, big-endian) and its signature over Data (256 bytes).
std::vector<uint8_t> TestKeyModulus ();
std::vector<uint8_t> TestKeySign (const std::string &Data);
std::vector<uint8_t> Sha256 (const std::string &Data);
std::string Sha256Hex (const std::string &Data);
#endif

}  // namespace RecoveryTest
