#pragma once

// Sets the application's override cursor for the object's lifetime; nested guards nest.
class Cursor {
public:
    explicit Cursor(int shape);
    virtual ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
};

// The wait cursor around a long operation on the GUI thread, restored on every way out.
class CursorWait : public Cursor {
public:
    CursorWait();
};
