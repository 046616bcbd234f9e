// What the tests of the error exits replace: the message box, which a test
// cannot click. Only the diagnostics folder's own code and tests include
// this.
#pragma once

// current_diagnostics_hooks starts as system_diagnostics_hooks and the
// launcher never changes it; a test points its member elsewhere to see the
// box's text and caption, and puts the default back.
struct diagnostics_hooks {
    // MessageBoxW with no owner window, an OK button and the error icon.
    void (*message_box)(const wchar_t* text, const wchar_t* caption);
};
extern const diagnostics_hooks system_diagnostics_hooks;
extern diagnostics_hooks current_diagnostics_hooks;
