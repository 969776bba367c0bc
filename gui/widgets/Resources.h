#pragma once

// Registers the program's images (gui/resources.qrc). A static library's resources are
// not registered on their own; every user of an image calls this first. Idempotent.
void initGuiResources();
