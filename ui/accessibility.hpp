#pragma once

class QWidget;

// What assistive technology (a screen reader, a braille display, anything
// listening on the accessibility bus) learns of the window:
// - a field whose echo mode is not Normal reports its text changes with the
//   mask character in place of each character typed, deleted or pasted, as
//   it shows them. Qt's own events carry the clear text, so a screen reader
//   would speak the secret and any listener could record it;
// - the window is a dialog, and busy while its exchange waits.
//
// Installs once what the whole process needs; each call puts the masking in
// front of any update handler installed since, so that nothing between it
// and the platform sees a secret.
void InstallAccessibility();

// Tells assistive technology that `window`'s busy state has changed.
void AnnounceBusyChanged(QWidget* window);
