/*
 * Minimises another program's window on X11 by sending the window manager a WM_CHANGE_STATE client
 * message. It gets the X connection through Qt's native interface, looks up the atom, fills a
 * 32-bit client message and sends it to the first screen's root window. A zero id, a non-X11
 * platform or any failed lookup returns without sending.
 */
#include "X11WindowMinimiser.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace halvorn {

namespace {
constexpr quint32 IconicState = 3; // ICCCM WM_STATE value for a minimised window
}

void X11WindowMinimiser::minimise(qint32 nativeId)
{
    if (nativeId == 0 || !qGuiApp)
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* connection = x11->connection();
    if (!connection)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return;

    static const char Name[] = "WM_CHANGE_STATE";
    // Passing 0 for only_if_exists creates the atom when it is missing; the length leaves out the
    // terminating zero.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof Name - 1, Name), nullptr);
    if (!atom)
        return;

    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // Going through quint32 keeps the id's bit pattern, so a negative qint32 still maps to the
    // same X window id.
    event.window = static_cast<xcb_window_t>(static_cast<quint32>(nativeId));
    event.type = atom->atom;
    event.data.data32[0] = IconicState;
    // The atom number has already been copied into the event, so the reply can be freed before the
    // send.
    std::free(atom);
    // With propagate off, these masks deliver the message to the client that redirects the root's
    // substructure, the window manager.
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // No reply is waited for, so the flush is what puts the request on the wire.
    xcb_flush(connection);
}

} // namespace halvorn
