// RecoveryManifestSign: writes a signed recovery manifest for a folder of files, as a recovery
// image's build would. Host tool (libcrypto); the private key stays on the build machine and only
// its public modulus is written out, for the platform to provision.
//
//   RecoveryManifestSign KEY.pem VERSION ROOT OUT FILE...
//     ROOT/FILE...  the listed files ('/'-separated paths relative to ROOT), in manifest order
//     OUT/recovery.mft  "agent_version=VERSION", then "<sha256> <path> <size>" a line
//     OUT/recovery.sig  RSA PKCS#1 v1.5 signature of the manifest with SHA-256, big-endian
//     OUT/recovery.key  the key's modulus, big-endian
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool ReadFile (const std::string &Path, std::string &Out)
{
  std::ifstream  File (Path, std::ios::binary);
  if (!File) {
    return false;
  }
  Out.assign (std::istreambuf_iterator<char> (File), std::istreambuf_iterator<char> ());
  return true;
}

bool WriteFile (const std::string &Path, const std::string &Data)
{
  std::ofstream  File (Path, std::ios::binary | std::ios::trunc);
  File << Data;
  return (bool)File;
}

std::string Sha256Hex (const std::string &Data)
{
  unsigned char  Digest[32];
  unsigned int   Size = 0;
  std::string    Hex;
  EVP_Digest (Data.data (), Data.size (), Digest, &Size, EVP_sha256 (), nullptr);
  for (unsigned I = 0; I < Size; I++) {
    char  Pair[3];
    std::snprintf (Pair, sizeof (Pair), "%02x", Digest[I]);
    Hex += Pair;
  }
  return Hex;
}

}  // namespace

int main (int Argc, char **Argv)
{
  if (Argc < 6) {
    std::fprintf (stderr, "usage: %s KEY.pem VERSION ROOT OUT FILE...\n", Argv[0]);
    return 2;
  }
  const std::string  Root = Argv[3], Out = Argv[4];
  std::string        Manifest = std::string ("agent_version=") + Argv[2] + "\n";
  for (int I = 5; I < Argc; I++) {
    std::string  Data;
    if (!ReadFile (Root + "/" + Argv[I], Data)) {
      std::fprintf (stderr, "cannot read %s/%s\n", Root.c_str (), Argv[I]);
      return 1;
    }
    Manifest += Sha256Hex (Data) + " " + Argv[I] + " " + std::to_string (Data.size ()) + "\n";
  }

  FILE      *KeyFile = std::fopen (Argv[1], "r");
  EVP_PKEY  *Key     = (KeyFile == nullptr) ? nullptr : PEM_read_PrivateKey (KeyFile, nullptr, nullptr, nullptr);
  if (KeyFile != nullptr) {
    std::fclose (KeyFile);
  }
  if (Key == nullptr) {
    std::fprintf (stderr, "cannot read the key %s\n", Argv[1]);
    return 1;
  }
  EVP_MD_CTX                  *Ctx = EVP_MD_CTX_new ();
  size_t                      Size = 0;
  std::vector<unsigned char>  Signature;
  bool                        Ok = (Ctx != nullptr) && (EVP_DigestSignInit (Ctx, nullptr, EVP_sha256 (), nullptr, Key) == 1) &&
                                   (EVP_DigestSign (Ctx, nullptr, &Size, (const unsigned char *)Manifest.data (), Manifest.size ()) == 1);
  if (Ok) {
    Signature.resize (Size);
    Ok = EVP_DigestSign (Ctx, Signature.data (), &Size, (const unsigned char *)Manifest.data (), Manifest.size ()) == 1;
    Signature.resize (Size);
  }
  BIGNUM  *N = nullptr;
  Ok = Ok && (EVP_PKEY_get_bn_param (Key, "n", &N) == 1);
  std::string  Modulus;
  if (Ok) {
    Modulus.resize ((size_t)BN_num_bytes (N));
    BN_bn2bin (N, (unsigned char *)Modulus.data ());
  }
  BN_free (N);
  EVP_MD_CTX_free (Ctx);
  EVP_PKEY_free (Key);
  if (!Ok || !WriteFile (Out + "/recovery.mft", Manifest) ||
      !WriteFile (Out + "/recovery.sig", std::string (Signature.begin (), Signature.end ())) ||
      !WriteFile (Out + "/recovery.key", Modulus))
  {
    std::fprintf (stderr, "signing or writing failed\n");
    return 1;
  }
  return 0;
}
