// The few POSIX calls the portable tests use, for their Windows build (included before each
// test file there, never on Linux).
#pragma once
#ifdef _WIN32

#include <direct.h>
#include <io.h>
#include <stdlib.h>

#include <cstring>
#include <string>

inline int setenv(const char* nom, const char* valeur, int remplacer) {
  if (!remplacer && std::getenv(nom)) return 0;
  return _putenv_s(nom, valeur);
}

// A path's c_str() is wide there.
inline int setenv(const char* nom, const wchar_t* valeur, int remplacer) {
  if (!remplacer && std::getenv(nom)) return 0;
  std::wstring wnom(nom, nom + std::strlen(nom));
  return _wputenv_s(wnom.c_str(), valeur);
}

inline int unsetenv(const char* nom) { return _putenv_s(nom, ""); }

inline char* mkdtemp(char* modele) {
  if (_mktemp_s(modele, std::strlen(modele) + 1) != 0) return nullptr;
  return _mkdir(modele) == 0 ? modele : nullptr;
}

#endif
