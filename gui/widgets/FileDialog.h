#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

class QWidget;

// The standard file choosers behind FileDialog: the Qt one in the program, a stub in tests.
class FileChooser {
public:
    enum class Mode { Open, Save, OpenSeveral };

    struct Request {
        Mode mode = Mode::Open;
        QWidget* parent = nullptr;
        QString objectName;
        QString caption;
        QString directory;
        QString filter;
    };

    virtual ~FileChooser() = default;
    // The chosen files; empty when the user cancelled.
    virtual QStringList choose(const Request& request) = 0;
};

FileChooser& fileChooser();
// Null goes back to the Qt chooser.
void setFileChooser(FileChooser* chooser);

// The extension of flash project files.
inline constexpr char kFlashProjectExtension[] = ".kvrproj";

// The program's file choosers: filters built from flags, and one starting folder for the
// whole run, the folder of the last chosen file (at first the installation root).
class FileDialog : public QObject {
    Q_OBJECT
public:
    enum : unsigned {
        FILTER_TEXT = 0x1,
        FILTER_FLASH_PROJECT = 0x2,
        FILTER_HEX = 0x4,
        FILTER_BIN = 0x8,
        FILTER_SOURCE = 0x10,
        FILTER_LIBRARIES = 0x20,
        FILTER_OBJECTS = 0x40,
        FILTER_LINK = 0x80,
        FILTER_MAKE = 0x100,
        FILTER_EXPORTED = 0x200,
        FILTER_ANY = 0x400,
    };

    static void buildFilter(std::string& filter, unsigned flags, bool addAny);
    // One file to open or save; false (fileName kept) when cancelled.
    static bool getFileName(std::string& fileName, unsigned flags, bool open, QWidget* parent,
                            const std::string& name, const std::string& caption);
    // Several files to open; false (fileNames kept) when cancelled.
    static bool getFileNames(QStringList& fileNames, unsigned flags, QWidget* parent,
                             const std::string& name, const std::string& caption);

    static const std::string& lastDirectory();
    // Test seam: back to the state at program start.
    static void resetLastDirectoryForTesting();
};
