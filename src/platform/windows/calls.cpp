/*
 * Maps the run-time function table's enumerators to what a loader needs: a DLL file name and an
 * exported symbol name. The two lookups chain: procInfo turns a Proc into a Lib and an export
 * name, and libFile turns that Lib into a file name. For example, Proc::NCryptSignHash gives
 * Lib::ncrypt and "NCryptSignHash", and Lib::ncrypt gives "ncrypt.dll". Both are pure switches
 * over string literals, with no shared state and no required call order, and neither loads a
 * library.
 */
#include "platform/windows/calls.h"

namespace tavrin::win {

// The view points at a string literal, so it stays valid for the whole run and nobody frees it.
// Names are bare, without a directory; the search path is the caller's choice. The switch has no
// default, which lets a compiler that warns about unhandled enumerators point out a Lib added
// without a file name.
std::u16string_view libFile(Lib lib) {
    switch (lib) {
    case Lib::crypt32: return u"crypt32.dll";
    case Lib::ncrypt: return u"ncrypt.dll";
    case Lib::advapi32: return u"advapi32.dll";
    case Lib::shell32: return u"shell32.dll";
    case Lib::ole32: return u"ole32.dll";
    case Lib::combase: return u"combase.dll";
    case Lib::shcore: return u"shcore.dll";
    case Lib::shlwapi: return u"shlwapi.dll";
    case Lib::bcrypt: return u"bcrypt.dll";
    case Lib::user32: return u"user32.dll";
    case Lib::winhttp: return u"winhttp.dll";
    // An end marker with the value 11, the number of libraries before it, so it has no file name.
    case Lib::count: break;
    }
    // Reached for Lib::count and for a value cast from outside the enumerators; callers recognise
    // it by the empty view.
    return u"";
}

// Cases follow the order of the Proc enumerators, not the libraries, so one DLL's functions appear
// in several places. The name must match the export exactly, including case, because
// GetProcAddress compares it that way; it is narrow text because that call takes no UTF-16.
ProcInfo procInfo(Proc proc) {
    switch (proc) {
    case Proc::CertOpenStore: return {Lib::crypt32, "CertOpenStore"};
    case Proc::CertCloseStore: return {Lib::crypt32, "CertCloseStore"};
    case Proc::CertEnumCertificatesInStore: return {Lib::crypt32, "CertEnumCertificatesInStore"};
    case Proc::CertFreeCertificateContext: return {Lib::crypt32, "CertFreeCertificateContext"};
    case Proc::CertGetCertificateContextProperty: return {Lib::crypt32, "CertGetCertificateContextProperty"};
    case Proc::CertGetCertificateChain: return {Lib::crypt32, "CertGetCertificateChain"};
    case Proc::CertFreeCertificateChain: return {Lib::crypt32, "CertFreeCertificateChain"};
    case Proc::CryptAcquireCertificatePrivateKey: return {Lib::crypt32, "CryptAcquireCertificatePrivateKey"};
    case Proc::PFXImportCertStore: return {Lib::crypt32, "PFXImportCertStore"};
    case Proc::NCryptSignHash: return {Lib::ncrypt, "NCryptSignHash"};
    case Proc::NCryptFreeObject: return {Lib::ncrypt, "NCryptFreeObject"};
    case Proc::NCryptSetProperty: return {Lib::ncrypt, "NCryptSetProperty"};
    case Proc::CryptSetProvParam: return {Lib::advapi32, "CryptSetProvParam"};
    case Proc::IsWindow: return {Lib::user32, "IsWindow"};
    case Proc::GetForegroundWindow: return {Lib::user32, "GetForegroundWindow"};
    case Proc::CryptCreateHash: return {Lib::advapi32, "CryptCreateHash"};
    case Proc::CryptSetHashParam: return {Lib::advapi32, "CryptSetHashParam"};
    // The W belongs to the exported name: the system exports separate A and W variants, and the
    // unsuffixed name exists only as a header macro.
    case Proc::CryptSignHashW: return {Lib::advapi32, "CryptSignHashW"};
    case Proc::CryptDestroyHash: return {Lib::advapi32, "CryptDestroyHash"};
    case Proc::CryptReleaseContext: return {Lib::advapi32, "CryptReleaseContext"};
    case Proc::SHGetKnownFolderPath: return {Lib::shell32, "SHGetKnownFolderPath"};
    // Frees the path that SHGetKnownFolderPath allocates, so that lookup needs ole32 as well as
    // shell32.
    case Proc::CoTaskMemFree: return {Lib::ole32, "CoTaskMemFree"};
    case Proc::CreateStreamOnHGlobal: return {Lib::ole32, "CreateStreamOnHGlobal"};
    case Proc::RoInitialize: return {Lib::combase, "RoInitialize"};
    case Proc::RoUninitialize: return {Lib::combase, "RoUninitialize"};
    case Proc::RoGetActivationFactory: return {Lib::combase, "RoGetActivationFactory"};
    case Proc::RoActivateInstance: return {Lib::combase, "RoActivateInstance"};
    case Proc::WindowsCreateString: return {Lib::combase, "WindowsCreateString"};
    case Proc::WindowsDeleteString: return {Lib::combase, "WindowsDeleteString"};
    case Proc::CreateRandomAccessStreamOverStream: return {Lib::shcore, "CreateRandomAccessStreamOverStream"};
    case Proc::SHCreateMemStream: return {Lib::shlwapi, "SHCreateMemStream"};
    case Proc::BCryptOpenAlgorithmProvider: return {Lib::bcrypt, "BCryptOpenAlgorithmProvider"};
    case Proc::BCryptCloseAlgorithmProvider: return {Lib::bcrypt, "BCryptCloseAlgorithmProvider"};
    case Proc::BCryptCreateHash: return {Lib::bcrypt, "BCryptCreateHash"};
    case Proc::BCryptHashData: return {Lib::bcrypt, "BCryptHashData"};
    case Proc::BCryptFinishHash: return {Lib::bcrypt, "BCryptFinishHash"};
    case Proc::BCryptDestroyHash: return {Lib::bcrypt, "BCryptDestroyHash"};
    case Proc::BCryptGenRandom: return {Lib::bcrypt, "BCryptGenRandom"};
    case Proc::BCryptImportKeyPair: return {Lib::bcrypt, "BCryptImportKeyPair"};
    case Proc::BCryptDestroyKey: return {Lib::bcrypt, "BCryptDestroyKey"};
    // The prefix does not decide the library: this Crypt function lives in crypt32, while
    // CryptCreateHash above lives in advapi32.
    case Proc::CryptDecodeObjectEx: return {Lib::crypt32, "CryptDecodeObjectEx"};
    case Proc::CoInitializeEx: return {Lib::ole32, "CoInitializeEx"};
    case Proc::CoUninitialize: return {Lib::ole32, "CoUninitialize"};
    case Proc::CoCreateInstance: return {Lib::ole32, "CoCreateInstance"};
    case Proc::BCryptDuplicateHash: return {Lib::bcrypt, "BCryptDuplicateHash"};
    case Proc::BCryptVerifySignature: return {Lib::bcrypt, "BCryptVerifySignature"};
    case Proc::CryptImportPublicKeyInfoEx2: return {Lib::crypt32, "CryptImportPublicKeyInfoEx2"};
    case Proc::CertAddEncodedCertificateToStore: return {Lib::crypt32, "CertAddEncodedCertificateToStore"};
    case Proc::ShellExecuteW: return {Lib::shell32, "ShellExecuteW"};
    case Proc::WinHttpGetIEProxyConfigForCurrentUser: return {Lib::winhttp, "WinHttpGetIEProxyConfigForCurrentUser"};
    case Proc::WinHttpOpen: return {Lib::winhttp, "WinHttpOpen"};
    case Proc::WinHttpSetTimeouts: return {Lib::winhttp, "WinHttpSetTimeouts"};
    case Proc::WinHttpConnect: return {Lib::winhttp, "WinHttpConnect"};
    case Proc::WinHttpOpenRequest: return {Lib::winhttp, "WinHttpOpenRequest"};
    case Proc::WinHttpSetOption: return {Lib::winhttp, "WinHttpSetOption"};
    case Proc::WinHttpSetCredentials: return {Lib::winhttp, "WinHttpSetCredentials"};
    case Proc::WinHttpSendRequest: return {Lib::winhttp, "WinHttpSendRequest"};
    case Proc::WinHttpReceiveResponse: return {Lib::winhttp, "WinHttpReceiveResponse"};
    case Proc::WinHttpQueryHeaders: return {Lib::winhttp, "WinHttpQueryHeaders"};
    case Proc::WinHttpReadData: return {Lib::winhttp, "WinHttpReadData"};
    case Proc::WinHttpCloseHandle: return {Lib::winhttp, "WinHttpCloseHandle"};
    case Proc::count: break;
    }
    // Lib::count marks "no such function", and passing it on to libFile yields an empty file name.
    // The name is an empty string rather than null, so it can still be read as text.
    return {Lib::count, ""};
}

}  // namespace tavrin::win
