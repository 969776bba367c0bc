// The flash workers of the controller: connect, one engine operation, finish.
#include "gui/flash/FlashGUIManager.h"

#include "core/Int96.h"
#include "core/shared/Strings.h"
#include "engine/IFlashEngine.h"
#include "flash/FlashData.h"
#include "gui/widgets/CursorWait.h"
#include "gui/widgets/EditionSwitch.h"
#include "gui/widgets/MessagePresenter.h"
#include "gui/widgets/ProgressDialog.h"

namespace {

const char kCommunicationFailure[] =
    "Communication Failure.  Unable to connect to the target.  Please check your connections "
    "and settings and try again\r\n";
const char kInvalidData[] = "Unable to run the operation.  The current data values are "
                            "invalid.\r\nPlease update your data and retry";
const char kNoTarget[] = "There is no current target to run the operation on.\r\nPlease select "
                         "a target and try again";
const char kInvalidValue[] =
    "Invalid entry for the value to be burned.\r\nPlease check the value and try again";

// True when the value fits into size bytes.
bool fitsInBytes(const Int96& value, int size) {
    // A size of 12 bytes or more spans the whole 96-bit value, so anything fits; a zero or
    // negative size holds nothing.
    if (size >= 12) {
        return true;
    }
    if (size <= 0) {
        return false;
    }
    // Shifting out the low size bytes leaves only the excess. With size 2, 0xFFFF shifts to zero
    // and fits, while 0x10000 shifts to 1 and fails.
    return (value >> (8 * size)) == Int96();
}

} // namespace

// Copies each queued engine message into the status pane and stops at the first empty string. It
// then clears the queue, so the next drain starts empty.
void FlashGUIManager::drainEngineMessages() {
    for (std::string message = m_pFlashData->firstMessage(); !message.empty();
         message = m_pFlashData->nextMessage()) {
        appendStatus(message);
    }
    m_pFlashData->clearMessages();
}

// Refuses the simulator and a missing target first. Then a cancelable progress dialog runs through
// data collection, connection and, in the Marlo edition, a CPU family check. Returns true only
// when every stage passed and the user did not cancel; on false the engine has already been
// disconnected.
bool FlashGUIManager::connectTarget(IFlashEngine& engine) {
    std::string name;
    getTargetName(name);
    if (equalsNoCase(name, "Simulator")) {
        showMessage("Simulator cannot be used as a target for flash operations. Please select a "
                    "different target",
                    Error);
        return false;
    }
    if (!currentTargetComm()) {
        showMessage(kNoTarget, Error);
        return false;
    }

    bool answer = true;
    std::string failure;
    {
        ProgressDialog dialog(m_pMainWindow, "Connecting to Target", true);
        // Each stage advances 25: collection, connection, the Marlo family check and a final step.
        // A full run reaches 100 only in the Marlo edition and 75 otherwise.
        dialog.setRange(0, 100);
        dialog.setStepSize(25);
        dialog.setLabelText("Collecting data ...");
        dialog.display(true);

        // Invalid data skips the connection attempt. Its message is kept in failure and shown only
        // after the dialog block has ended.
        if (!collectAllData()) {
            failure = kInvalidData;
            answer = false;
        }
        dialog.step();
        if (answer && !dialog.wasCanceled()) {
            dialog.setLabelText("Connecting to the Target ...");
            const bool connected = engine.connectAndInspect();
            dialog.step();
            // A connection failure goes to the log rather than a message box, so failure stays
            // empty on this path.
            if (!connected) {
                logMessage(kCommunicationFailure, Error);
                answer = false;
            }
        }
        if (dialog.wasCanceled()) {
            answer = false;
        }
        // Runs only when everything before it succeeded. A cancel has already set answer to false,
        // so a canceled dialog never reaches the family check.
        if (isMarloEdition() && answer) {
            dialog.step();
            dialog.setLabelText("Checking Target Family ...");
            std::string family;
            std::string chip;
            const int result = engine.checkCpuFamily(family, chip);
            // 0: the chip belongs to the family; 1: the target asks for no check.
            if (result == IFlashEngine::kNoTarget) {
                answer = false;
            } else if (result == 4) {
                failure = "The connected target is in the wrong CPU Family.\r\nEither change "
                          "targets or change the selected target in this project.\r\n   "
                          "Connected Target Family is " +
                          family + "\r\n   Project Target Family is " + m_newTargetFamily;
                answer = false;
            } else if (result == 3) {
                failure = "The connected chip (identity " + chip +
                          ") is not known to the CPU description.\r\nEither change targets or "
                          "change the selected target in this project.";
                answer = false;
            } else if (result != 0 && result != 1) {
                failure = "Could not connect to the target";
                answer = false;
            }
        }
        if (answer) {
            dialog.step();
        }
        dialog.hide();
        // Cancellation is checked again after hiding, since the dialog could be canceled during
        // the last step.
        if (dialog.wasCanceled()) {
            answer = false;
        }
    }
    // The stored failure is shown only after the progress dialog has been destroyed at the end of
    // the block.
    if (!failure.empty()) {
        showMessage(failure, Error);
    }
    // Connection messages are drained first. Disconnecting may queue more messages, hence the
    // second drain on failure.
    drainEngineMessages();
    if (!answer) {
        engine.disconnect();
        drainEngineMessages();
    }
    return answer;
}

// This is the shared tail of each operation: report engine messages, refresh the windows,
// disconnect, report what the disconnect queued, and clear the flashing state. It always returns
// true.
bool FlashGUIManager::finishOperation(IFlashEngine& engine) {
    drainEngineMessages();
    broadcastUpdateWindow();
    engine.disconnect();
    drainEngineMessages();
    setFlashing(false);
    return true;
}

// Returns false only when the run is refused before an engine exists. Once connecting starts, the
// result is true even if the connection fails, because connectTarget has already reported the
// problem.
bool FlashGUIManager::programFlash(bool verify) {
    if (!collectAllData()) {
        showMessage(kInvalidData, Error);
        return false;
    }
    // With no files selected, an enabled serial turns the run into a serial burn. burnSerial then
    // collects the data again itself.
    if (m_pFlashData->getFiles().empty()) {
        if (m_pFlashData->getSerialEnable()) {
            return burnSerial();
        }
        showMessage("Nothing to program.  Please select a set of flash files or enable "
                    "\nserialization in programming and try again",
                    Info);
        return false;
    }
    CursorWait wait;
    appendStatus(verify ? "\r\n[FLASH] Programming and Verifying Flash ..."
                        : "\r\n[FLASH] Programming Flash ...");
    std::unique_ptr<IFlashEngine> engine = makeFlashEngine();
    if (!connectTarget(*engine)) {
        return true;
    }
    // The verify choice reaches the engine through the shared flash data, so it is set before
    // program runs.
    m_pFlashData->setVerifyAfterWrite(verify);
    engine->program();
    finishOperation(*engine);
    return true;
}

bool FlashGUIManager::verifyFlash() {
    CursorWait wait;
    appendStatus("\r\n[FLASH] Verifying Flash ...");
    std::unique_ptr<IFlashEngine> engine = makeFlashEngine();
    if (!connectTarget(*engine)) {
        return true;
    }
    engine->verify();
    finishOperation(*engine);
    return true;
}

bool FlashGUIManager::eraseFlash() {
    const MessagePresenter::Button answer =
        messagePresenter().ask(tr("Question"), tr("Warning: Erase All of Target Flash?"),
                               {MessagePresenter::Button::Yes, MessagePresenter::Button::No},
                               MessagePresenter::Button::Yes, MessagePresenter::Button::No);
    // Any answer other than Yes cancels the erase with a status note and returns false.
    if (answer != MessagePresenter::Button::Yes) {
        appendStatus("\r\n[FLASH] Erase Canceled");
        return false;
    }
    CursorWait wait;
    appendStatus("\r\n[FLASH] Erasing Flash ...");
    std::unique_ptr<IFlashEngine> engine = makeFlashEngine();
    if (!connectTarget(*engine)) {
        return true;
    }
    uint32_t first = 0;
    uint32_t last = 0;
    // The Marlo edition erases without a page range. Otherwise a page range must be selected,
    // though only its presence is tested. The engine is disconnected through finishOperation
    // either way.
    if (isMarloEdition() || m_pFlashData->selectedPageRange(first, last)) {
        engine->erase();
    } else {
        appendStatus("[ERROR] No flash device selected");
    }
    finishOperation(*engine);
    return true;
}

bool FlashGUIManager::burnSerial() {
    // A serial the pane refuses (one wider than its size, say) stops the run before an
    // engine is made.
    if (!collectAllData()) {
        showMessage(kInvalidData, Error);
        return false;
    }
    CursorWait wait;
    appendStatus("\r\n[FLASH] Burning Serial Value ...");
    std::unique_ptr<IFlashEngine> engine = makeFlashEngine();
    if (!connectTarget(*engine)) {
        return true;
    }
    engine->writeValue(true);
    finishOperation(*engine);
    return true;
}

bool FlashGUIManager::readSerial() {
    CursorWait wait;
    appendStatus("\r\n[FLASH] Reading Serial Value ...");
    std::unique_ptr<IFlashEngine> engine = makeFlashEngine();
    if (!connectTarget(*engine)) {
        return true;
    }
    engine->readValue();
    finishOperation(*engine);
    return true;
}

bool FlashGUIManager::burnSingleValue() {
    // Only collectData is called here, not the full collectAllData used by the other refusing
    // checks.
    if (!collectData()) {
        showMessage(kInvalidData, Error);
        return false;
    }
    const std::string& text = m_pFlashData->getSingleValue();
    const ValueFormat format = valueFormatOf(m_pFlashData->getSingleValueFormat());
    // The byte width depends on the format and the configured serial size. It bounds the value
    // checked below and becomes the serial size during the write.
    const int size = valueSize(format, m_pFlashData->getSerialSize());
    Int96 value;
    bool parsed = false;
    switch (format) {
    case ValueFormat::Dec:
        parsed = parseDecimal(text, value);
        break;
    case ValueFormat::Ip:
        parsed = parseIpAddress(text, value);
        break;
    case ValueFormat::Mac:
        parsed = parseMacAddress(text, value);
        break;
    case ValueFormat::Hex:
        parsed = parseHex(text, value);
        break;
    }
    // An empty field would read as zero: nothing typed is nothing to program.
    const bool blank = text.find_first_not_of(" \t") == std::string::npos;
    // An unparsed text, or a value wider than size bytes, is refused before any engine is made.
    // For example, 300 with size 1 fails, because 300 shifted right by 8 is 1.
    if (blank || !parsed || !fitsInBytes(value, size)) {
        showMessage(kInvalidValue, Error);
        return false;
    }

    CursorWait wait;
    appendStatus("\r\n[FLASH] Burning Single Value ...");
    std::unique_ptr<IFlashEngine> engine = makeFlashEngine();
    if (!connectTarget(*engine)) {
        return true;
    }
    // writeValue reads its value and width from the serial fields of the shared flash data. They
    // are swapped in for the write and restored right after, so the configured serial is left as
    // it was.
    const Int96 savedValue = m_pFlashData->getSerial();
    const int savedSize = m_pFlashData->getSerialSize();
    m_pFlashData->setSerialSize(size);
    m_pFlashData->setSerial(value);
    engine->writeValue(true);
    m_pFlashData->setSerial(savedValue);
    m_pFlashData->setSerialSize(savedSize);
    finishOperation(*engine);
    return true;
}

bool FlashGUIManager::readSingleValue() {
    CursorWait wait;
    appendStatus("\r\n[FLASH] Reading Single Value ...");
    std::unique_ptr<IFlashEngine> engine = makeFlashEngine();
    if (!connectTarget(*engine)) {
        return true;
    }
    const Int96 savedValue = m_pFlashData->getSerial();
    const int savedSize = m_pFlashData->getSerialSize();
    const ValueFormat format = valueFormatOf(m_pFlashData->getSingleValueFormat());
    // The read width follows the single value's format. The engine leaves what it read in the
    // serial field, which is copied out before the saved serial is put back.
    m_pFlashData->setSerialSize(valueSize(format, savedSize));
    const bool read = engine->readValue();
    const Int96 value = m_pFlashData->getSerial();
    m_pFlashData->setSerial(savedValue);
    // On a failed read, the single value text keeps its previous content.
    if (read) {
        std::string text;
        switch (format) {
        case ValueFormat::Dec:
            formatDecimal(value, text);
            break;
        case ValueFormat::Ip:
            formatIpAddress(value, text);
            break;
        case ValueFormat::Mac:
            formatMacAddress(value, text);
            break;
        case ValueFormat::Hex:
            formatHex(value, text, true);
            break;
        }
        m_pFlashData->setSingleValue(text);
    }
    // The serial size returns to its saved value whether or not the read succeeded.
    m_pFlashData->setSerialSize(savedSize);
    finishOperation(*engine);
    return true;
}
