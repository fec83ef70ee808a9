#pragma once

namespace vesk {

class SecretStore;

// The keychain module: the Secret Service store through QtKeychain in a library of its own, so that
// QtKeychain, libsecret and GIO are loaded with the first secret rather than with the application library.
// SecretStoreKeychain loads it from the program's data folder and calls its one C entry point.
inline constexpr char kKeychainModuleFileName[] = "veskvpn_keychain.so";
inline constexpr char kKeychainModuleEntryPoint[] = "VeskKeychainCreateStore";

// A new store owned by the caller. Module and application are built together: its failures are the
// application's own exception types (SecretStoreUnavailable, AppError).
using KeychainModuleEntry = SecretStore* (*)();

}  // namespace vesk
