/*
 * Builds and runs the serialization pane, which edits where the serial number goes, its size and
 * format, its value and its step. createWidgets lays out the controls and wires them; updateWindow
 * shows the FlashData singleton; updateData collects the pane back into it. Refused entries keep
 * the data's old value and are marked, while the other entries are still stored. Each user change
 * passes through onSerialChanged to the FlashGUIManager, and m_loading keeps the pane's own
 * updates out of that path. The format buttons call freeSize or lockSize, which share m_sizeFree
 * and m_rememberedSize so that the size chosen before an address format comes back afterwards.
 */
#include "gui/flash/FlashSerializeBox.h"

#include "appcore/AppOptions.h"
#include "appcore/Core.h"
#include "core/Int96.h"
#include "flash/FlashData.h"
#include "gui/flash/FlashGUIManager.h"
#include "gui/flash/FlashPaneFields.h"
#include "gui/widgets/HelpBrowser.h"
#include "gui/widgets/HexEdit.h"
#include "gui/widgets/Label.h"
#include "gui/widgets/Messages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The size box offers 1 to this many bytes. A stored size outside that range is shown as 1.
constexpr int kLargestSerialSize = 8;

// 2^(8 x bytes) - 1.
Int96 largestOf(int bytes) {
    // For 2 bytes: 1 shifted by 16 is 65536, minus one gives 65535. For 8 bytes the shift reaches
    // bit 64, which is why the work is done in Int96 and not in a 64-bit integer.
    Int96 max(1);
    max <<= 8 * bytes;
    --max;
    return max;
}

// A step is a 32-bit pattern; typed in decimal it may also be a negative 32-bit number.
bool fitsStep(const Int96& step, bool decimal) {
    // Any value that lies in the low word is a 32-bit pattern and fits in either base.
    if (step.high == 0 && step.mid == 0) {
        return true;
    }
    // Typed as a decimal, a negative value shows as all ones in the upper words with the low
    // word's top bit set. For example, -1 and -2147483648 pass, but -2147483649 has a low word of
    // 7FFFFFFF and is refused.
    return decimal && step.high == 0xFFFFFFFFu && step.mid == 0xFFFFFFFFu &&
           (step.low & 0x80000000u) != 0;
}

// A titled group of exclusive radio buttons with the given layout direction.
QGroupBox* buttonGroupBox(const QString& title, QWidget* parent, QBoxLayout*& layout,
                          QBoxLayout::Direction direction) {
    auto* group = new QGroupBox(title, parent);
    // The layout goes back through the reference so that the caller can fill the group.
    layout = new QBoxLayout(direction, group);
    layout->setSpacing(3);
    return group;
}

} // namespace

FlashSerializeBox::FlashSerializeBox(QWidget* parent, const char* name, Qt::WindowFlags f)
    : ToolBox(parent, name, f) {
    // updateWindow uses every control, so it runs only once the widgets exist.
    if (!createWidgets()) {
        showLowMemoryMessage();
        return;
    }
    updateWindow();
}

FlashSerializeBox::~FlashSerializeBox() = default;

bool FlashSerializeBox::createWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->addWidget(setTitle("<b>" + tr("Serialization").toStdString() + "</b>"));

    auto* topRow = new QHBoxLayout;
    topRow->setSpacing(3);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);

    m_include = new QCheckBox(tr("Include Serialization in Programming"), this);
    WhatsThis::add(m_include, tr("Enables serialization value burning when set"));
    m_infoPage = new QCheckBox(tr("Place in Info Page"), this);
    m_nvds = new QCheckBox(tr("Place in NVDS"), this);
    grid->addWidget(m_include, 0, 0, 1, 2);
    grid->addWidget(m_infoPage, 1, 0, 1, 2);
    grid->addWidget(m_nvds, 2, 0, 1, 2);

    // At most 8 digits: an address the user did not type is never stored.
    m_address = new HexEdit(this);
    m_address->setBytes(4, false);
    m_address->setMaxLength(8);
    grid->addWidget(new Label(tr("Address (Hex):"), this, m_address), 3, 0);
    grid->addWidget(m_address, 3, 1);

    m_size = new QComboBox(this);
    m_size->setEditable(false);
    // Item n holds size n+1, so the code converts with index = size - 1 and size = index + 1.
    for (int size = 1; size <= kLargestSerialSize; ++size) {
        m_size->addItem(QStringLiteral("%1").arg(size));
    }
    grid->addWidget(new Label(tr("Size in Bytes:"), this, m_size), 4, 0);
    grid->addWidget(m_size, 4, 1);
    m_include->setMinimumWidth(350);
    topRow->addLayout(grid);
    topRow->addStretch(1);

    QBoxLayout* valueColumn = nullptr;
    QGroupBox* valueGroup =
        buttonGroupBox(tr("Serialization Value"), this, valueColumn, QBoxLayout::TopToBottom);
    // addValueFormatRow creates the value field and its four buttons; the pointers are kept so
    // that the slots and accessors can reach them.
    const ValueFormatFields valueFields = addValueFormatRow(valueGroup, valueColumn);
    m_value = valueFields.value;
    m_hex = valueFields.hex;
    m_ip = valueFields.ip;
    m_dec = valueFields.dec;
    m_mac = valueFields.mac;

    QBoxLayout* stepRow = nullptr;
    QGroupBox* stepGroup =
        buttonGroupBox(tr("Increment Setting"), this, stepRow, QBoxLayout::LeftToRight);
    m_step = new HexDecEdit(stepGroup);
    stepRow->addWidget(m_step);
    auto* stepFormats = new QGridLayout;
    stepFormats->setSpacing(3);
    m_stepHex = new QRadioButton(tr("Hexadecimal"), stepGroup);
    m_stepDec = new QRadioButton(tr("Decimal"), stepGroup);
    stepFormats->addWidget(m_stepHex, 0, 0);
    stepFormats->addWidget(m_stepDec, 1, 0);
    stepRow->addLayout(stepFormats);
    // The group keeps the two step buttons exclusive among themselves, apart from the value's four
    // format buttons.
    auto* stepButtons = new QButtonGroup(stepGroup);
    stepButtons->addButton(m_stepHex);
    stepButtons->addButton(m_stepDec);

    QBoxLayout* buttonRow = nullptr;
    QGroupBox* buttonGroup = buttonGroupBox(QString(), this, buttonRow, QBoxLayout::LeftToRight);
    m_program = new QPushButton(tr("Pro&gram Serial"), buttonGroup);
    m_read = new QPushButton(tr("&Read Serial"), buttonGroup);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_program);
    buttonRow->addSpacing(10);
    buttonRow->addWidget(m_read);
    buttonRow->addStretch(1);

    layout->addLayout(topRow);
    layout->addSpacing(3);
    layout->addWidget(valueGroup);
    layout->addWidget(stepGroup);
    layout->addWidget(buttonGroup);
    layout->addStretch(1);

    ki::SingletonHandle<FlashGUIManager> handle;
    FlashGUIManager* manager = handle.get();
    // activated fires only on a user's choice. The setCurrentIndex calls in updateWindow, freeSize
    // and lockSize therefore never reach onSizeChange.
    connect(m_size, &QComboBox::activated, this, &FlashSerializeBox::onSizeChange);
    // A switch toggles two buttons, one off and one on. Each format slot acts only on the button
    // turned on.
    connect(m_dec, &QRadioButton::toggled, this, &FlashSerializeBox::onDecButton);
    connect(m_hex, &QRadioButton::toggled, this, &FlashSerializeBox::onHexButton);
    connect(m_ip, &QRadioButton::toggled, this, &FlashSerializeBox::onIPButton);
    connect(m_mac, &QRadioButton::toggled, this, &FlashSerializeBox::onMacButton);
    // The two step buttons drive the field's base together: decimal passes its state, and
    // hexadecimal passes the opposite in onIncHexButton.
    connect(m_stepDec, &QRadioButton::toggled, m_step, qOverload<bool>(&HexDecEdit::setDecBase));
    connect(m_stepHex, &QRadioButton::toggled, this, &FlashSerializeBox::onIncHexButton);
    connect(m_program, &QPushButton::clicked, manager, &FlashGUIManager::flashSerialBurnRequest);
    connect(m_read, &QPushButton::clicked, manager, &FlashGUIManager::flashSerialReadRequest);
    // The address is checked in onAddressChanged before it is reported, while the value and the
    // step are reported straight away.
    connect(m_address, &QLineEdit::editingFinished, this, &FlashSerializeBox::onAddressChanged);
    // Every other control marks the project modified as well, so its change is saved.
    for (QCheckBox* box : {m_include, m_infoPage, m_nvds}) {
        connect(box, &QCheckBox::toggled, this, &FlashSerializeBox::onSerialChanged);
    }
    for (QRadioButton* button : {m_hex, m_dec, m_ip, m_mac, m_stepHex, m_stepDec}) {
        // Only the button turned on reports, so one click gives one change instead of two.
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            if (on) {
                onSerialChanged();
            }
        });
    }
    connect(m_value, &QLineEdit::editingFinished, this, &FlashSerializeBox::onSerialChanged);
    connect(m_step, &QLineEdit::editingFinished, this, &FlashSerializeBox::onSerialChanged);

    layout->setContentsMargins(6, 6, 6, 6);
    // Checking hexadecimal runs freeSize, but m_loading keeps this start-up state from being
    // collected as a user change.
    m_loading = true;
    m_hex->setChecked(true);
    m_value->setDecBase(false);
    m_loading = false;
    return true;
}

void FlashSerializeBox::updateWindow() {
    ki::SingletonHandle<FlashData> data;
    updateWindow(data.get());
}

bool FlashSerializeBox::updateWindow(FlashData* data) {
    if (data == nullptr) {
        return false;
    }
    // Each control set below fires its signal. Without this flag, onSerialChanged would collect a
    // half-shown pane into the data.
    m_loading = true;
    // The size chosen before a fixed format belongs to the data shown before.
    m_sizeFree = true;
    m_rememberedSize = -1;
    const bool infoPage = data->hasInfoPage();
    // A hidden box is also left unchecked, so updateData never stores an info-page or NVDS
    // placement the target cannot show.
    m_infoPage->setVisible(infoPage);
    m_infoPage->setChecked(infoPage && data->getSerialInInfoPage() != 0);
    const bool nvds = targetHasNvds();
    m_nvds->setVisible(nvds);
    m_nvds->setChecked(nvds && data->getUseNvds());
    m_include->setChecked(data->getSerialEnable());

    // The cast shows a negative stored address as its 32-bit pattern; for example, -1 shows as
    // FFFFFFFF.
    m_address->setData(Int96(static_cast<unsigned int>(data->getSerialAddress())));
    markFieldValid(m_address, true);

    int size = data->getSerialSize();
    if (size < 1 || size > kLargestSerialSize) {
        size = 1;
    }
    // The format's button runs its slot, which locks or frees the size box.
    const ValueFormat format =
        showStoredFormat({m_value, m_hex, m_ip, m_dec, m_mac}, data->getSerialFormat());
    // For an address format, valueSize gives that address's own size in place of the stored one.
    size = valueSize(format, size);
    m_size->setCurrentIndex(size - 1);
    // A serial too wide for the size (stepped past it, or so saved) shows whole and is
    // refused at the next store; it is never cut to the size.
    m_value->setBytes(static_cast<unsigned int>(size), false);
    m_value->setWholeData(data->getSerial());
    markFieldValid(m_value, m_value->fitsWidth(data->getSerial()));

    // Only decimal is checked for; every other stored step format shows as hexadecimal.
    const bool decimalStep = valueFormatOf(data->getSerialStepFormat()) == ValueFormat::Dec;
    m_step->setDecBase(decimalStep);
    (decimalStep ? m_stepDec : m_stepHex)->setChecked(true);
    const int step = data->getSerialStep();
    // Decimal shows the step signed; hexadecimal shows its 32-bit pattern.
    Int96 shownStep(static_cast<unsigned int>(step));
    if (decimalStep) {
        shownStep = static_cast<int64_t>(step);
    }
    m_step->setData(shownStep);
    markFieldValid(m_step, true);
    m_loading = false;
    return true;
}

// Each entry is stored on its own: a refused field leaves the data's old value and gets marked.
// The checkboxes, size and formats are stored in any case.
bool FlashSerializeBox::updateData(FlashData* data) {
    if (data == nullptr) {
        return false;
    }
    data->setSerialInInfoPage(m_infoPage->isChecked() ? 1 : 0);
    data->setUseNvds(m_nvds->isChecked());
    data->setSerialEnable(m_include->isChecked());
    {
        ki::SingletonHandle<Core> core;
        // The application option follows the last choice, in addition to the project's own
        // setting.
        core->getAppOptions()->FLASH_IncludeSerial = m_include->isChecked();
    }

    const int size = m_size->currentIndex() + 1;
    ValueFormat format = checkedFormat({m_value, m_hex, m_ip, m_dec, m_mac});
    if (valueSize(format, size) != size) {
        // An address is stored only with its own size.
        format = ValueFormat::Hex;
    }
    data->setSerialFormat(formatCode(format));
    data->setSerialSize(size);
    data->setSerialStepFormat(
        formatCode(m_stepDec->isChecked() ? ValueFormat::Dec : ValueFormat::Hex));

    // Refused, not cut: an empty field, more than 8 digits, a value wider than the size, a step
    // beyond 32 bits.
    Int96 address;
    // These are the same checks onAddressChanged makes.
    const bool addressValid = !m_address->text().isEmpty() && m_address->text().size() <= 8 &&
                              m_address->getData(address);
    if (addressValid) {
        // The address is stored as its 32-bit pattern, which updateWindow casts back to unsigned
        // to show it.
        data->setSerialAddress(static_cast<int>(address.toUInt()));
    }
    markFieldValid(m_address, addressValid);

    Int96 value;
    const bool valueValid = !m_value->text().isEmpty() && m_value->getData(value) &&
                            !value.isNegative() && value <= largestOf(size);
    if (valueValid) {
        data->setSerial(value);
    }
    markFieldValid(m_value, valueValid);

    Int96 step;
    bool stepValid = !m_step->text().isEmpty() && m_step->getData(step);
    if (stepValid) {
        stepValid = fitsStep(step, m_step->isDecimal());
    }
    if (stepValid) {
        // The step is stored only once fitsStep has accepted it.
        data->setSerialStep(step.toInt());
    }
    markFieldValid(m_step, stepValid);

    // These texts are what showDataKeepingCollected later compares against, to decide which fields
    // keep their text.
    m_collected.take({m_address, m_value, m_step});
    // The three entries together decide the answer and the signal.
    const bool valid = addressValid && valueValid && stepValid;
    emit dataValid(valid);
    return valid;
}

void FlashSerializeBox::onSizeChange(int index) {
    // The value field takes the new width before the change is reported, so the collection checks
    // the value against the new size.
    m_value->setBytesKeepingEntry(static_cast<unsigned int>(index + 1));
    onSerialChanged();
}

// The address reaches the flash data only through the controller's collection, which an
// operation in progress refuses.
void FlashSerializeBox::onAddressChanged() {
    // An invalid address is only marked; it never reaches the controller.
    Int96 address;
    const bool valid = !m_address->text().isEmpty() && m_address->text().size() <= 8 &&
                       m_address->getData(address);
    markFieldValid(m_address, valid);
    if (valid) {
        onSerialChanged();
    }
}

void FlashSerializeBox::freeSize(ValueFormat format) {
    m_value->setFormat(multiEditFormat(format));
    m_size->setEnabled(true);
    // The size chosen before the fixed format comes back into the box; the collection
    // after the change stores it.
    int size = m_rememberedSize;
    // When no address format came before, the size comes from the data. Example: with size 3
    // stored, clicking IP remembers 3, and then clicking Decimal puts 3 back.
    if (m_sizeFree || size <= 0) {
        ki::SingletonHandle<FlashData> data;
        size = data->getSerialSize();
    }
    m_sizeFree = true;
    // A size outside 1 to 8 leaves the box as it is.
    if (size >= 1 && size <= kLargestSerialSize) {
        m_size->setCurrentIndex(size - 1);
        m_value->setBytesKeepingEntry(static_cast<unsigned int>(size));
    }
}

void FlashSerializeBox::lockSize(ValueFormat format) {
    // The size is remembered only on leaving a number format. Going from IP to MAC therefore keeps
    // the size from before IP, not the size of IP.
    if (m_sizeFree) {
        ki::SingletonHandle<FlashData> data;
        m_rememberedSize = data->getSerialSize();
    }
    const int size = valueSize(format, 0);
    m_value->setFormat(multiEditFormat(format));
    m_size->setEnabled(false);
    // The box index follows the address's size, and the disabled box keeps the user from changing
    // it.
    m_size->setCurrentIndex(size - 1);
    m_value->setBytesKeepingEntry(static_cast<unsigned int>(size));
    m_sizeFree = false;
}

void FlashSerializeBox::onDecButton(bool on) {
    // The off half of a toggle is ignored, and so it is in each format slot below.
    if (on) {
        freeSize(ValueFormat::Dec);
    }
}

void FlashSerializeBox::onHexButton(bool on) {
    if (on) {
        freeSize(ValueFormat::Hex);
    }
}

void FlashSerializeBox::onIPButton(bool on) {
    if (on) {
        lockSize(ValueFormat::Ip);
    }
}

void FlashSerializeBox::onMacButton(bool on) {
    if (on) {
        lockSize(ValueFormat::Mac);
    }
}

void FlashSerializeBox::onIncHexButton(bool on) {
    // The hexadecimal step button being on means the step field is not in decimal.
    m_step->setDecBase(!on);
}

void FlashSerializeBox::onSerialChanged() {
    // The pane's own updates and the start-up state are never collected.
    if (m_loading) {
        return;
    }
    ki::SingletonHandle<FlashGUIManager> manager;
    // A refusal outside a run leaves the pane as the user left it; only a refusal during a run is
    // undone.
    if (!manager->onSerialChanged() && manager->isFlashing()) {
        // Refused during a run, which took every entry when it began: the flash data holds
        // what the pane showed then, or kept its old value for an entry the run refused.
        ki::SingletonHandle<FlashData> data;
        // updateWindow also resets the remembered size, since the data it shows may differ from
        // the data before.
        m_collected.showDataKeepingCollected([&] { updateWindow(data.get()); });
    }
}
