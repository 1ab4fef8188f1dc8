import QtQuick
import Brivel
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtMultimedia

// The camera page: a live preview, a shutter and a cancel button. A taken
// photo goes, once, as JPEG bytes (or as nothing when no usable photo came
// back) to `attachImage`; then the page closes. Cancelling closes it
// without calling `attachImage`. Without a camera the page says so and
// only cancels.
Rectangle {
    id: page
    objectName: "cameraPicker"
    // Called once with the photo's JPEG bytes, or with null.
    property var attachImage: function (data) {}
    // Closes the page; given by the presenting screen.
    property var dismiss: function () {}
    readonly property bool hasCamera: mediaDevices.videoInputs.length > 0
    readonly property bool canCapture: hasCamera && !finished && cameraLoader.item !== null
                                       && cameraLoader.item.readyForCapture
    // A photo was handed over (or the page cancelled): nothing more goes out.
    property bool finished: false
    color: "black"

    // The hand-over of a taken frame, then the close.
    function finishPicking(frame) {
        if (finished)
            return
        finished = true
        const data = CameraFrames.encode(frame)
        attachImage(data === undefined ? null : data)
        dismiss()
    }
    function cancel() {
        if (finished)
            return
        finished = true
        dismiss()
    }

    MediaDevices { id: mediaDevices }
    // The camera and its preview exist only where there is a camera.
    Loader {
        id: cameraLoader
        anchors.fill: parent
        active: page.hasCamera
        sourceComponent: Item {
            readonly property bool readyForCapture: imageCapture.readyForCapture
            function capture() { imageCapture.capture() }
            CaptureSession {
                camera: Camera {
                    cameraDevice: mediaDevices.defaultVideoInput
                    active: !page.finished
                }
                imageCapture: ImageCapture {
                    id: imageCapture
                    onImageCaptured: (requestId, preview) => page.finishPicking(preview)
                    onErrorOccurred: (requestId, error, message) => page.finishPicking(null)
                }
                videoOutput: preview
            }
            VideoOutput {
                id: preview
                objectName: "cameraPreview"
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectCrop
            }
        }
    }

    ColumnLayout {
        objectName: "noCameraNotice"
        visible: !page.hasCamera
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 12
        Symbol {
            name: "camera"
            color: "white"
            pointSize: 38
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: "这台设备没有可用的相机"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Item {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; bottomMargin: 36 }
        height: 76
        LinkButton {
            objectName: "cameraCancelButton"
            anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
            text: "取消"
            tint: "white"
            onClicked: page.cancel()
        }
        PressableRoundButton {
            objectName: "cameraShutterButton"
            anchors.centerIn: parent
            width: 72
            height: 72
            enabled: page.canCapture
            Accessible.name: "拍照"
            onClicked: cameraLoader.item.capture()
            background: Rectangle {
                radius: width / 2
                color: "white"
                opacity: parent.enabled ? (parent.down ? 0.7 : 1) : 0.35
                border.width: 4
                border.color: Qt.rgba(0, 0, 0, 0.35)
            }
        }
    }
}
