# Turns the UI text catalogues into a C++ source holding their bytes, so the program never
# reads them from disk. Line ends are normalised to CR LF whatever the checkout uses.
# Inputs: ENGLISH, FRENCH (catalogue paths), OUTPUT (generated .cpp).

function(catalogue_bytes path out_var)
  file(READ "${path}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  get_filename_component(name "${path}" NAME)
  set(normalised "${OUTPUT}.${name}.crlf")
  file(WRITE "${normalised}" "${text}")
  file(READ "${normalised}" hex HEX)
  file(REMOVE "${normalised}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One generated line per catalogue line keeps the source readable.
  string(REPLACE "0x0a," "0x0a,\n    " bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

catalogue_bytes("${ENGLISH}" english_bytes)
catalogue_bytes("${FRENCH}" french_bytes)

set(source "// Generated from locales/en.toml and locales/fr.toml at build time. Do not edit.
#include \"i18n/embedded_catalogues.h\"

namespace tolvane::i18n {
namespace {

// A trailing 0 keeps the arrays non-empty even for an empty catalogue; it is not part of the text.
constexpr unsigned char kEnglish[] = {
    ${english_bytes}0x00};
constexpr unsigned char kFrench[] = {
    ${french_bytes}0x00};

}  // namespace

std::string_view embedded_english_catalogue() {
    return {reinterpret_cast<const char*>(kEnglish), sizeof kEnglish - 1};
}

std::string_view embedded_french_catalogue() {
    return {reinterpret_cast<const char*>(kFrench), sizeof kFrench - 1};
}

}  // namespace tolvane::i18n
")

file(WRITE "${OUTPUT}" "${source}")
