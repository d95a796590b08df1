// The HTTP library, included with the options it was built with. Its classes change shape
// with these options, so every file of the system includes <httplib.h> through this header.
#pragma once

// The Windows build uses the library's header alone, with zlib only.
#ifndef VERAZA_HTTPLIB_ENTETE_SEULE
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif

#include <httplib.h>
