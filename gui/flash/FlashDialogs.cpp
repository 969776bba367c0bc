/*
 * Installs the three runners that ControllerDialogs calls, each of which opens its dialog through
 * openDialog with a factory lambda. The checksum and target-details runners build a new dialog on
 * each call and preload it with the file or target name. The start runner also supplies
 * FlashStartDialog::isPresent as its presence check.
 */
#include "gui/flash/FlashDialogs.h"

#include "gui/flash/ControllerDialogs.h"
#include "gui/flash/FileChecksumDialog.h"
#include "gui/flash/FlashStartDialog.h"
#include "gui/target/TargetDetailsDialog.h"

#include <memory>
#include <string>

void installFlashDialogs() {
    setChecksumRunner([](QWidget* parent, const std::string& file) {
        openDialog<FileChecksumDialog>(
            [parent, &file] {
                auto dialog = std::make_unique<FileChecksumDialog>(parent, nullptr, true);
                // An empty file opens the dialog with an empty field and nothing summed.
                if (!file.empty()) {
                    dialog->setFileName(file);
                }
                return dialog;
            },
            true);
    });
    setTargetDetailsRunner([](QWidget* parent, const std::string& name) {
        openDialog<TargetDetailsDialog>(
            [parent, &name] {
                auto dialog = std::make_unique<TargetDetailsDialog>(parent, nullptr, false);
                dialog->setTarget(name);
                return dialog;
            },
            false);
    });
    setStartDialogRunner(
        [](QWidget* mainWindow) {
            openDialog<FlashStartDialog>(
                [mainWindow] {
                    return std::make_unique<FlashStartDialog>(mainWindow, nullptr, true,
                                                              Qt::WindowContextHelpButtonHint);
                },
                true);
        },
        &FlashStartDialog::isPresent);
}
