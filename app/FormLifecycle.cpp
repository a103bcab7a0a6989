/*
 * Clears the parameter image on creation and disconnects on close or destruction.
 */
#include "app/ClientForm.h"
#include "app/Console.h"

void TForm2::FormCreate() { console.state.ParamImage.fill(0); }

void TForm2::FormClose() { SQLConnection1.setConnected(false); }

void TForm2::FormDestroy() { SQLConnection1.setConnected(false); }
