// The interface's font. Pages ask for `system-ui`; WebKit resolves that generic name through
// fontconfig's alias each time it builds a font for a new size or weight, and when the first font
// of the alias is not installed it runs fontconfig's substitution twice more to accept the one it
// found (a few milliseconds each, on the web process's main thread, for every size and weight on
// the first screen). The core asks fontconfig once which family `system-ui` is here and hands the
// name to its pages as a custom property, so they name that family first and keep `system-ui` behind it.
#include <fontconfig/fontconfig.h>

#include <string>

#include "platform/framework/native.hpp"

namespace platform::framework {

std::optional<std::string> css_font_family(std::string_view name) {
  constexpr std::size_t kLongest = 200;
  if (name.empty() || name.size() > kLongest) return std::nullopt;
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
  // A quoted CSS string: only its quote, the escape character and line ends could end it early,
  // and the rest of the sheet must stay inert; font names need none of these.
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7f || ch == '"' || ch == '\\' || ch == '<' || ch == '>' || ch == '{' || ch == '}' ||
        ch == ';')
      return std::nullopt;
  return "\"" + std::string(name) + "\"";
}

std::optional<std::string> system_ui_family() {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("system-ui"));
  // As WebKit asks: scalable fonts only.
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<std::string> family;
  FcChar8* name = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
    family = reinterpret_cast<const char*>(name);
  FcPatternDestroy(match);
  return family;
}

std::string interface_font_sheet(const std::optional<std::string>& family) {
  if (!family) return {};
  auto quoted = css_font_family(*family);
  if (!quoted) return {};
  return ":root{--system-ui-family:" + *quoted + ",system-ui}";
}

}  // namespace platform::framework
