/*
 * Maps each build kind to the factory of its link; a kind outside the three yields null.
 */
#include "transport/links/LinkFactory.h"

#include "transport/links/SerialLink.h"
#include "transport/links/SocketLink.h"
#include "transport/links/UsbLink.h"

namespace tapdrv {

LinkFactory linkFactoryFor(BuildKind kind) {
    switch (kind) {
    case BuildKind::Serial:
        return &makeSerialLink;
    case BuildKind::Socket:
        return &makeSocketLink;
    case BuildKind::Usb:
        return &makeUsbLink;
    }
    return nullptr;
}

} // namespace tapdrv
