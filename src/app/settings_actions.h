#pragma once
// The logic behind the Settings page. Every control writes its value into App or the settings
// record at once and marks the settings dirty; the disk is reached by the autosave or by
// App::save_settings_from_page.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/app.h"

namespace tolvane::app {

inline constexpr std::uint32_t kMinConcurrency = 1;
inline constexpr std::uint32_t kMaxConcurrency = 20;
inline constexpr std::string_view kApiLanguages[] = {"en-US", "fr-FR"};

// Language: "English" or "Francais". The language changes only when a catalogue has that name;
// the settings are marked dirty either way.
void choose_language(App& app, std::string_view language);
// Theme: "dark" or "light"; the palette follows at once.
void choose_theme(App& app, std::string_view theme);
// The API language shown: the stored one, "en-US" when none.
std::string shown_api_language(const App& app);
// Stores the API language (even the one already set) and looks up the missing task names of
// every project, in list order.
void choose_api_language(App& app, std::string_view language);

// Text fields whose empty text stores none.
// A text over its bound (text_bounds.h) is refused with an Error status and the stored value kept.
void set_excel_separator(App& app, const std::string& text);
void set_default_file_path(App& app, const std::string& text);

// The slider's position for a stored value: 0 shows as 1, above 20 as 20; the value is untouched.
std::uint32_t shown_concurrency(std::uint32_t stored);
void set_concurrency(App& app, std::uint32_t value);
// True when the parallel-upload warning is due (the stored value, above 1).
bool parallel_uploads(const App& app);

// Logo: the image dialog; a chosen file is stored, a cancel changes nothing. True when stored.
bool pick_logo(App& app);
void clear_logo(App& app);

enum class DocColour { Primary = 0, Secondary = 1, Header = 2 };
inline constexpr std::array<std::string_view, 3> kDefaultDocColours = {"1F3864", "2E5395", "D9E1F2"};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
// Six hexadecimal digits, either case, after white space around and any leading "#" are
// removed; none otherwise.
std::optional<Rgb> parse_hex_color(std::string_view text);
std::string& doc_colour_setting(App& app, DocColour which);
// The swatch: the stored colour, or that colour's default when the text does not parse.
Rgb shown_doc_colour(const App& app, DocColour which);
// A picked colour stored as six upper-case digits without "#".
void set_doc_colour(App& app, DocColour which, Rgb colour);
void reset_doc_colours(App& app);

// Any edit of the proxy form (flag or field) marks the settings dirty; a field over its bound is
// emptied with an Error status.
void proxy_form_changed(App& app);

}  // namespace tolvane::app
