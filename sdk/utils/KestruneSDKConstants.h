#pragma once
// The SDK's table of fixed names. The running program reads only the consent
// key; the rest names what packaging tools work with.
namespace KestruneSDK::KestruneSDKConstants {

// Key-value store key: whether the consent request is still needed.
inline constexpr const char* SAVE_KEY_NEED_GDPR_REQUEST = "needGdprRequest";

// Build switches of the overlays, debug mode, test ads and per-network adapters.
inline constexpr const char* SYMBOL_SHOW_FPS = "SDK_SHOW_FPS";
inline constexpr const char* SYMBOL_SHOW_CONSOLE = "SDK_SHOW_CONSOLE";
inline constexpr const char* SYMBOL_DEBUG_MODE = "SDK_DEBUG_MODE";
inline constexpr const char* SYMBOL_TEST_ADS = "SDK_TEST_ADS";
inline constexpr const char* SYMBOL_NETWORK_PREFIX = "ENABLE_NETWORK_";

// Bundle keys per store, and the text for a store without a bundle.
inline constexpr const char* BUNDLE_GP_KEY = "bundle_gp_key";
inline constexpr const char* BUNDLE_AM_KEY = "bundle_am_key";
inline constexpr const char* NO_BUNDLE = "NO BUNDLE";

}  // namespace KestruneSDK::KestruneSDKConstants
