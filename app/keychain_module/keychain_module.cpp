// Entry point of the keychain module (data/veskvpn_keychain.so); see keychain_module.h.
#include "app/keychain_module/keychain_module.h"

#include <QtGlobal>
#include <type_traits>

#include "app/keychain_module/qt_keychain_store.h"

extern "C" Q_DECL_EXPORT vesk::SecretStore* VeskKeychainCreateStore() { return new vesk::QtKeychainStore; }

static_assert(std::is_same_v<decltype(&VeskKeychainCreateStore), vesk::KeychainModuleEntry>);
