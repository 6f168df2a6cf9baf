#pragma once

// What the build's sanitizers change about a test's premises.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitized = true;
#else
constexpr bool addressSanitized = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitized programs run several times slower: real-time playback there may miss deadlines, so
// continuity is judged in the plain build only.
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif
