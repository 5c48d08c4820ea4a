#include "qt/KeyDispatch.h"

#include "app/portbox.h"
#include "input/keyboard.h"

#include <QKeyEvent>

namespace qtui {

namespace {

// The virtual-key code of a punctuation key, as a US keyboard gives it: the shifted symbols share the code
// of their key. Never a code the handlers take as a control key (38 Up, 40 Down and the like).
int punctuationKey(int key) {
    switch (key) {
    case ')':
        return '0';
    case '!':
        return '1';
    case '@':
        return '2';
    case '#':
        return '3';
    case '$':
        return '4';
    case '%':
        return '5';
    case '^':
        return '6';
    case '&':
        return '7';
    case '*':
        return '8';
    case '(':
        return '9';
    case ';':
    case ':':
        return 186;
    case '=':
    case '+':
        return 187;
    case ',':
    case '<':
        return 188;
    case '-':
    case '_':
        return 189;
    case '.':
    case '>':
        return 190;
    case '/':
    case '?':
        return 191;
    case '`':
    case '~':
        return 192;
    case '[':
    case '{':
        return 219;
    case '\\':
    case '|':
        return 220;
    case ']':
    case '}':
        return 221;
    case '\'':
    case '"':
        return 222;
    default:
        return 0;
    }
}

} // namespace

KeyCodes keyCodes(const QKeyEvent *e) {
    KeyCodes k;
    const Qt::KeyboardModifiers m = e->modifiers();
    k.shift =
        (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
    const int key = e->key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        k.keyCode = 65 + (key - Qt::Key_A);
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        k.keyCode = 48 + (key - Qt::Key_0);
    else if (const int p = punctuationKey(key))
        k.keyCode = p;
    else {
        switch (key) {
        case Qt::Key_Backspace:
            k.keyCode = 8;
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            k.keyCode = 9;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            k.keyCode = 13;
            break;
        case Qt::Key_Escape:
            k.keyCode = 27;
            break;
        case Qt::Key_Space:
            k.keyCode = 32;
            break;
        case Qt::Key_PageUp:
            k.keyCode = 33;
            break;
        case Qt::Key_PageDown:
            k.keyCode = 34;
            break;
        case Qt::Key_End:
            k.keyCode = 35;
            break;
        case Qt::Key_Home:
            k.keyCode = 36;
            break;
        case Qt::Key_Left:
            k.keyCode = 37;
            break;
        case Qt::Key_Up:
            k.keyCode = 38;
            break;
        case Qt::Key_Right:
            k.keyCode = 39;
            break;
        case Qt::Key_Down:
            k.keyCode = 40;
            break;
        case Qt::Key_Insert:
            k.keyCode = 45;
            break;
        case Qt::Key_Delete:
            k.keyCode = 46;
            break;
        case Qt::Key_Shift:
            k.keyCode = 16;
            break;
        case Qt::Key_Control:
            k.keyCode = 17;
            break;
        case Qt::Key_Alt:
            k.keyCode = 18;
            break;
        default:
            // Other keys of the Latin-1 range (such as é) keep their code above the control-key range.
            k.keyCode = key >= 0xA0 && key < 256 ? key : 0;
        }
    }
    // The character the key produces: Ctrl+letter its control code, Enter 13, Backspace 8, Esc 27, Tab 9.
    if ((m & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        k.keyAscii = 1 + (key - Qt::Key_A);
    else if (k.keyCode == 13 || k.keyCode == 8 || k.keyCode == 27 || k.keyCode == 9)
        k.keyAscii = k.keyCode;
    else if (!e->text().isEmpty() && !(m & Qt::ControlModifier) && e->text()[0].unicode() >= 32 &&
             e->text()[0].unicode() != 127)
        k.keyAscii = e->text()[0].unicode();
    return k;
}

bool dispatchKey(app::Form1 &f, KeyTarget target, const KeyCodes &k) {
    int code = k.keyCode;
    int ascii = k.keyAscii;
    // Key preview: the form console's handlers see the key first.
    if (f.Me.KeyPreview && code != 0)
        input::Form_KeyDown(f, code, k.shift);
    if (target == KeyTarget::Pane && code != 0)
        input::RichTextBox1_KeyDown(f, code, k.shift);
    // A key that a key-down handler cancelled produces no character (Ctrl+V's code 22 would otherwise land in
    // the typed line). The form console takes the character only while key preview is still on (Ctrl+F has
    // just handed the keyboard to the pane).
    if (k.keyCode != 0 && code == 0)
        ascii = 0;
    if (ascii != 0 && f.Me.KeyPreview)
        input::Form_KeyPress(f, ascii);
    if (ascii != 0) {
        if (target == KeyTarget::Pane)
            input::RichTextBox1_KeyPress(f, ascii);
        else if (target == KeyTarget::PortBox)
            app::Text1_KeyPress(f, ascii);
    }
    return (k.keyCode != 0 && code == 0) || (k.keyAscii != 0 && ascii == 0);
}

} // namespace qtui
