/*
 * Runs ImGui frames by hand and lets tests act on what those frames drew. Input methods write
 * straight into the context's IO, and the next frame reads it while the probe records the items
 * drawn. The click methods look an item up in that record, aim at its centre and run more frames,
 * so a frame must have been drawn before a click can find anything.
 */
#include "support/ui/harness.h"

#include "ui/window/app_frame.h"
#include "ui/fonts.h"

namespace tolvane::ui_test {
namespace {

const char* get_clipboard(void* user) { return static_cast<Harness*>(user)->clipboard.c_str(); }
// A null text becomes an empty clipboard, since assigning a null pointer to a string is undefined.
void set_clipboard(void* user, const char* text) { static_cast<Harness*>(user)->clipboard = text ? text : ""; }

}  // namespace

Harness::Harness(ImVec2 display) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    m_io = &ImGui::GetIO();
    // Without an ini file, window positions saved by one run cannot change the layout of the next.
    m_io->IniFilename = nullptr;
    m_io->LogFilename = nullptr;
    m_io->DisplaySize = display;
    // ImGui time moves by a fixed step, so 60 frames count as one second however long they really
    // take.
    m_io->DeltaTime = 1.0f / 60.0f;
    m_io->ClipboardUserData = this;
    m_io->GetClipboardTextFn = get_clipboard;
    m_io->SetClipboardTextFn = set_clipboard;
    // Maps ImGui's named keys to indexes in KeysDown: Enter maps to 257, so key_down(kKeyEnter)
    // sets KeysDown[257]. A key missing here can be set but is not seen under its ImGui name.
    const int keys[][2] = {{ImGuiKey_Tab, kKeyTab},
                           {ImGuiKey_LeftArrow, kKeyLeft},
                           {ImGuiKey_RightArrow, kKeyRight},
                           {ImGuiKey_UpArrow, kKeyUp},
                           {ImGuiKey_DownArrow, kKeyDown},
                           {ImGuiKey_Home, kKeyHome},
                           {ImGuiKey_End, kKeyEnd},
                           {ImGuiKey_Delete, kKeyDelete},
                           {ImGuiKey_Backspace, kKeyBackspace},
                           {ImGuiKey_Enter, kKeyEnter},
                           {ImGuiKey_Escape, kKeyEscape},
                           {ImGuiKey_A, kKeyA},
                           {ImGuiKey_C, kKeyC},
                           {ImGuiKey_V, kKeyV},
                           {ImGuiKey_X, kKeyX},
                           {ImGuiKey_Y, kKeyY},
                           {ImGuiKey_Z, kKeyZ}};
    for (auto [imgui_key, code] : keys) m_io->KeyMap[imgui_key] = code;
    // Fonts go in before the atlas is built from them on the call below.
    ui::install_fonts(*m_io, 1.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    m_io->Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);  // marks the atlas ready; nothing uploads it
    ui::attach_probe(&m_probe);
    // Puts back the context that was current before, so making a second harness does not redirect
    // a caller's ImGui calls.
    ImGui::SetCurrentContext(previous ? previous : m_context);
}

// The body runs before members are destroyed, so the clipboard string the callbacks reach outlives
// the context.
Harness::~Harness() { ImGui::DestroyContext(m_context); }

void Harness::frame(const std::function<void()>& draw, bool wrap) {
    ImGui::SetCurrentContext(m_context);
    m_probe.begin_frame(m_frame);
    ImGui::NewFrame();
    if (wrap) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("##harness", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        if (draw) draw();
        ImGui::End();
    } else if (draw) {
        draw();
    }
    ImGui::Render();
    // Counted after drawing: the first frame is number 0 to the probe, and frame_number() then
    // gives 1.
    ++m_frame;
    // Characters are consumed by the frame that saw them.
    m_io->InputQueueCharacters.resize(0);
}

void Harness::run(const std::function<void()>& draw, int frames) {
    for (int i = 0; i < frames; ++i) frame(draw, true);
}

void Harness::run_raw(const std::function<void()>& draw, int frames) {
    for (int i = 0; i < frames; ++i) frame(draw, false);
}

void Harness::run_app(App& app, int frames, bool close_requested) {
    for (int i = 0; i < frames; ++i) frame([&] { ui::update_app(app, close_requested); }, false);
}

const std::vector<ui::ProbeItem>& Harness::items() const { return m_probe.items(); }
const ui::ProbeItem* Harness::find(std::string_view label) const { return m_probe.find(label); }
const ui::ProbeItem* Harness::find_named(std::string_view name) const { return m_probe.find_named(name); }

// Runs three frames: pointer only, button down, button up. Ordinary ImGui buttons fire on release,
// so the effect comes in the third. False can also follow the first frame, if hovering made the
// item disappear.
bool Harness::click(std::string_view label, const std::function<void()>& draw) {
    const ui::ProbeItem* item = find(label);
    if (!item) return false;
    m_io->MousePos = item->centre();
    run(draw);  // hover first, as a real pointer would
    // A popup places its items in its second frame: aim again where the item is now.
    if (!(item = find(label))) return false;
    m_io->MousePos = item->centre();
    m_io->MouseDown[0] = true;
    run(draw);
    m_io->MouseDown[0] = false;
    run(draw);
    return true;
}

bool Harness::click_app(App& app, std::string_view label) {
    const ui::ProbeItem* item = find(label);
    if (!item) return false;
    m_io->MousePos = item->centre();
    run_app(app);
    if (!(item = find(label))) return false;
    m_io->MousePos = item->centre();
    m_io->MouseDown[0] = true;
    run_app(app);
    m_io->MouseDown[0] = false;
    run_app(app);
    return true;
}

void Harness::type(std::string_view text) {
    ImGui::SetCurrentContext(m_context);
    m_io->AddInputCharactersUTF8(std::string(text).c_str());
}

// The key stays down over later frames until key_up. Modifiers are replaced, not added, so a
// second call without ctrl clears an earlier one.
void Harness::key_down(int key, Mods mods) {
    m_io->KeysDown[key] = true;
    m_io->KeyCtrl = mods.ctrl;
    m_io->KeyShift = mods.shift;
    m_io->KeyAlt = mods.alt;
    m_io->KeySuper = mods.super;
}

// Clears all four modifiers, even if another key is still held.
void Harness::key_up(int key) {
    m_io->KeysDown[key] = false;
    m_io->KeyCtrl = m_io->KeyShift = m_io->KeyAlt = m_io->KeySuper = false;
}

}  // namespace tolvane::ui_test
