#pragma once

// The build-wide edition switch: this build is the J4 Marlo edition.
bool isMarloEdition();
// Tests only: makes the switch answer marlo until resetMarloEditionForTest.
void overrideMarloEditionForTest(bool marlo);
void resetMarloEditionForTest();
