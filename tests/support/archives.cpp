/*
 * Opens a ZIP archive held in memory with libzip and copies each entry out, giving an empty map if
 * the archive does not open or an entry comes back short.
 */
#include "archives.hpp"

#include <zip.h>

namespace test {

std::map<std::string, std::pair<int, std::string>> entrees_zip(const std::string& octets) {
  std::map<std::string, std::pair<int, std::string>> entrees;
  zip_error_t erreur;
  zip_error_init(&erreur);
  zip_source_t* source = zip_source_buffer_create(octets.data(), octets.size(), 0, &erreur);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &erreur) : nullptr;
  zip_error_fini(&erreur);
  if (!archive) {
    // Once opened, the archive owns the source; after a failed open it still belongs to the caller
    // and is freed here.
    if (source) zip_source_free(source);
    return entrees;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string contenu(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // An entry that cannot be opened gives -1, which matches no size, while an empty entry reads 0
    // bytes and passes.
    const zip_int64_t lus = f ? zip_fread(f, contenu.data(), contenu.size()) : -1;
    if (f) zip_fclose(f);
    if (lus != static_cast<zip_int64_t>(contenu.size())) return {};
    entrees[st.name] = {st.comp_method, std::move(contenu)};
  }
  zip_discard(archive);
  return entrees;
}

}  // namespace test
