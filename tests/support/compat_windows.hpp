// The few POSIX calls the portable tests use, for their Windows build (included before each
// test file there, never on Linux).
#pragma once
#ifdef _WIN32

#include <direct.h>
#include <io.h>
#include <stdlib.h>

#include <cstring>
#include <random>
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
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t n = std::strlen(modele);
  if (n < 6) return nullptr;
  std::random_device alea;
  for (int essai = 0; essai < 100; ++essai) {
    for (std::size_t i = n - 6; i < n; ++i) modele[i] = alphabet[alea() % (sizeof alphabet - 1)];
    if (_mkdir(modele) == 0) return modele;
  }
  return nullptr;
}

#endif
