#pragma once

class QWidget;

// Shows whether a field of a flash pane holds a value the pane can store: an invalid field
// is tinted and carries the property "invalid".
void markFieldValid(QWidget* field, bool valid);
