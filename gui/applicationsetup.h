#pragma once

// What the program sets up around its application object: before it, the
// identity and high-DPI scaling (both must precede the object); after it,
// Qt's own texts in the operator's language.

class QCoreApplication;

namespace ApplicationSetup {

// The identity of AppIdentity and scaling by the screen's density.
void beforeApplication();
// Installs the toolkit's translation for the system's locale (Russian when
// it has none); the translator is a child of `application`.
void afterApplication(QCoreApplication &application);

} // namespace ApplicationSetup
