// The hub speech client against the hub double and scripted loopback
// servers: presets, the address rule, request form, every answer rule.
#include "HubDouble.h"
#include "MobileVoiceService.h"
#include "TestHttpServer.h"
#include "WavBuilder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace brivel;
using namespace brivel::test;
using Code = MobileVoiceServiceError::Code;

Q_DECLARE_METATYPE(BrivelVoicePreset)
Q_DECLARE_METATYPE(MobileVoiceServiceError::Code)

namespace {

struct Outcome {
    std::optional<QByteArray> audio;
    std::optional<Code> code;
    bool transport = false;
    bool timedOut = false;
    bool cancelled = false;
};

QCoro::Task<> capture(QCoro::Task<QByteArray> task, Outcome *outcome, bool *done)
{
    try {
        outcome->audio = co_await std::move(task);
    } catch (const MobileVoiceServiceError &error) {
        outcome->code = error.code();
    } catch (const MobileVoiceTransportError &error) {
        outcome->transport = true;
        outcome->timedOut = error.timedOut();
    } catch (const CancelledError &) {
        outcome->cancelled = true;
    }
    *done = true;
}

// Runs one synthesis to its end on the event loop.
Outcome synthesize(const MobileVoiceService &service, const QString &text, BrivelVoicePreset voice,
                   const MobileVoiceHubConfiguration &hub, CancelToken token = {})
{
    Outcome outcome;
    bool done = false;
    auto task = capture(service.synthesize(text, voice, hub, token), &outcome, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return outcome;
}

QByteArray speechBody(const QByteArray &audioBase64, const QByteArray &format = "wav")
{
    return "{\"audioBase64\":\"" + audioBase64 + "\",\"format\":\"" + format + "\"}";
}

} // namespace

class TestVoiceService : public QObject {
    Q_OBJECT

    HubDouble *m_hub = nullptr;
    MobileVoiceHubConfiguration m_config;

    MobileVoiceService service() const { return MobileVoiceService{}; }

private slots:
    void init()
    {
        m_hub = new HubDouble(this);
        QVERIFY(m_hub->listen());
        m_config = {m_hub->baseUrl(), m_hub->issueToken(m_hub->macId())};
    }

    void cleanup()
    {
        delete m_hub;
        m_hub = nullptr;
    }

    void presetsAndTheirHubVoices_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<BrivelVoicePreset>("preset");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("language");
        QTest::newRow("xiaoxiao") << "xiaoxiao" << BrivelVoicePreset::xiaoxiao << "Vivian" << "Chinese";
        QTest::newRow("xiaobei") << "xiaobei" << BrivelVoicePreset::xiaobei << "Serena" << "Chinese";
        QTest::newRow("yunxi") << "yunxi" << BrivelVoicePreset::yunxi << "Dylan" << "Chinese";
        QTest::newRow("yunyang") << "yunyang" << BrivelVoicePreset::yunyang << "Uncle_Fu" << "Chinese";
        QTest::newRow("heart") << "heart" << BrivelVoicePreset::heart << "Ryan" << "English";
        QTest::newRow("adam") << "adam" << BrivelVoicePreset::adam << "Aiden" << "English";
    }

    // Each preset reaches the hub with its own voice and language.
    void presetsAndTheirHubVoices()
    {
        QFETCH(QString, raw);
        QFETCH(BrivelVoicePreset, preset);
        QFETCH(QString, voice);
        QFETCH(QString, language);
        QCOMPARE(voicePresetFromRawValue(raw), std::optional(preset));
        QCOMPARE(rawValue(preset), raw);
        const Outcome outcome = synthesize(service(), QStringLiteral("你好"), preset, m_config);
        QCOMPARE(outcome.audio, std::optional(HubDouble::generatedWav()));
        QCOMPARE(m_hub->speechBodies().size(), 1);
        const QJsonObject body = m_hub->speechBodies().first();
        QCOMPARE(body.value("voice").toString(), voice);
        QCOMPARE(body.value("language").toString(), language);
        QCOMPARE(body.value("text").toString(), QStringLiteral("你好"));
    }

    void presetLookup()
    {
        QCOMPARE(allVoicePresets(),
                 (QList<BrivelVoicePreset>{BrivelVoicePreset::xiaoxiao, BrivelVoicePreset::xiaobei,
                                           BrivelVoicePreset::yunxi, BrivelVoicePreset::yunyang,
                                           BrivelVoicePreset::heart, BrivelVoicePreset::adam}));
        QCOMPARE(voicePresetFromRawValue(QStringLiteral("Xiaoxiao")), std::nullopt);
        QCOMPARE(voicePresetFromRawValue(QStringLiteral("")), std::nullopt);
        QCOMPARE(voicePresetOrDefault(std::nullopt), BrivelVoicePreset::xiaoxiao);
        QCOMPARE(voicePresetOrDefault(QStringLiteral("nobody")), BrivelVoicePreset::xiaoxiao);
        QCOMPARE(voicePresetOrDefault(QStringLiteral("heart")), BrivelVoicePreset::heart);
    }

    void allowedHubAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("private 192.168") << "http://192.168.1.20:8766" << true;
        QTest::newRow("private 172.16") << "http://172.16.0.1:8766" << true;
        QTest::newRow("private 172.31") << "http://172.31.255.255" << true;
        QTest::newRow("private 10") << "http://10.0.0.2:8766" << true;
        QTest::newRow("loopback") << "http://127.0.0.1:8766" << true;
        QTest::newRow("localhost") << "http://localhost:8766" << true;
        QTest::newRow("localhost any case") << "HTTP://LocalHost:8766" << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:8766" << true;
        QTest::newRow(".local name") << "http://studio-mac.local:8766" << true;
        QTest::newRow("https anywhere") << "https://hub.example.com" << true;
        QTest::newRow("https public ip") << "https://8.8.8.8:8766" << true;
        QTest::newRow("172.32") << "http://172.32.0.5" << false;
        QTest::newRow("172.15") << "http://172.15.0.5" << false;
        QTest::newRow("public ip") << "http://8.8.8.8" << false;
        QTest::newRow("other loopback") << "http://127.0.0.2:8766" << false;
        // Judged as typed, never as the address Qt reads it as (192.168.1
        // is 192.168.0.1 to QUrl): only four decimal parts make an address.
        QTest::newRow("three parts") << "http://192.168.1" << false;
        QTest::newRow("three parts with a port") << "http://192.168.1:8766" << false;
        QTest::newRow("shorthand of a public address") << "http://172.32.1" << false;
        QTest::newRow("escaped digits") << "http://%31%39%32.168.1.20" << false;
        QTest::newRow("one number") << "http://134744072" << false;
        QTest::newRow("octet above 255") << "http://192.168.1.256" << false;
        QTest::newRow("empty part") << "http://192.168..1" << false;
        QTest::newRow("public name") << "http://hub.example.com" << false;
        QTest::newRow("local not as suffix") << "http://local.example.com" << false;
        QTest::newRow("user name on https") << "https://owner@hub.example.com" << false;
        QTest::newRow("user name on loopback") << "http://owner@127.0.0.1:8766" << false;
        QTest::newRow("password") << "http://owner:secret@192.168.1.20" << false;
        QTest::newRow("other scheme") << "ftp://192.168.1.20" << false;
        QTest::newRow("no scheme") << "192.168.1.20" << false;
        QTest::newRow("no host") << "http:///v1" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }

    void allowedHubAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(MobileVoiceService::isAllowedHubURL(url), allowed);
        // A URL is judged by its own text: the same answer wherever Qt keeps
        // the text as it was typed.
        const QUrl parsed(url);
        if (parsed.toString(QUrl::FullyEncoded) == url)
            QCOMPARE(MobileVoiceService::isAllowedHubURL(parsed), allowed);
    }

    void speechEndpointUnderTheBasePath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no path") << "http://10.0.0.2:8766" << "http://10.0.0.2:8766/v1/speech";
        QTest::newRow("root path") << "http://10.0.0.2:8766/" << "http://10.0.0.2:8766/v1/speech";
        QTest::newRow("a path") << "https://hub.example.com/brivel" << "https://hub.example.com/brivel/v1/speech";
        QTest::newRow("a path with slash") << "https://hub.example.com/brivel/" << "https://hub.example.com/brivel/v1/speech";
        QTest::newRow("escaped slash in a segment")
            << "https://hub.example.com/a%2Fb" << "https://hub.example.com/a%2Fb/v1/speech";
        QTest::newRow("escaped space") << "https://hub.example.com/my%20hub" << "https://hub.example.com/my%20hub/v1/speech";
        QTest::newRow("query kept") << "http://10.0.0.2:8766/?x=1" << "http://10.0.0.2:8766/v1/speech?x=1";
    }

    void speechEndpointUnderTheBasePath()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(MobileVoiceService::speechURL(QUrl(base)).toEncoded(), QUrl(expected).toEncoded());
    }

    // The request as the hub receives it: under the base path, the three
    // headers, the token untrimmed (HTTP itself drops white space at the end
    // of a header value), the text trimmed and cut to 3000 characters.
    void requestForm()
    {
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("POST", "/hub/v1/speech", [](const HttpRequest &) {
            return HttpResponse::json(speechBody(makeWav().toBase64()));
        });
        // 3001 characters of two code units each, after trimming.
        const QString character = QStringLiteral("e\u0301");
        const QString text = QStringLiteral(" \n") + character.repeated(3001) + QStringLiteral("\t ");
        QUrl base = server.baseUrl();
        base.setPath("/hub");
        const Outcome outcome = synthesize(service(), text, BrivelVoicePreset::adam, {base, QStringLiteral(" tok en")});
        QCOMPARE(outcome.audio, std::optional(makeWav()));
        const auto requests = server.requestsTo("/hub/v1/speech");
        QCOMPARE(requests.size(), 1);
        const HttpRequest &r = requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer  tok en"));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header("accept"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(body.value("text").toString(), character.repeated(3000));
        QCOMPARE(body.value("voice").toString(), QStringLiteral("Aiden"));
        QCOMPARE(body.value("language").toString(), QStringLiteral("English"));
    }

    void inputRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("base");
        QTest::addColumn<MobileVoiceServiceError::Code>("code");
        QTest::newRow("blank text") << " \n\t\u3000" << "t" << "" << Code::invalidResponse;
        QTest::newRow("blank token") << "hi" << "   " << "" << Code::invalidEndpoint;
        QTest::newRow("empty token") << "hi" << "" << "" << Code::invalidEndpoint;
        QTest::newRow("token with a line break") << "hi" << "tok\r\nX-Injected: 1" << "" << Code::invalidEndpoint;
        QTest::newRow("token with a bare LF") << "hi" << "tok\nen" << "" << Code::invalidEndpoint;
        QTest::newRow("token with NUL") << "hi" << QStringLiteral("tok") + QChar(0) + QStringLiteral("en") << ""
                                        << Code::invalidEndpoint;
        QTest::newRow("user info") << "hi" << "t" << "http://owner@127.0.0.1:%1" << Code::invalidEndpoint;
        QTest::newRow("other loopback") << "hi" << "t" << "http://127.0.0.2:%1" << Code::invalidEndpoint;
        QTest::newRow("other scheme") << "hi" << "t" << "ftp://127.0.0.1:%1" << Code::invalidEndpoint;
        // Addresses QUrl rewrites into allowed ones (127.1 is 127.0.0.1 to
        // it, 192.168.1 is 192.168.0.1): the session's text as written
        // decides.
        for (const char *written : {"http://127.1:%1", "http://%31%32%37.0.0.1:%1", "http://192.168.1:%1",
                                    "http://10.1:%1", "http://172.16.1:%1", "http://%31%39%32.168.1.20:%1"})
            QTest::newRow(written) << "hi" << "t" << QStringLiteral("as written ") + written << Code::invalidEndpoint;
    }

    // Nothing reaches any address the rule refuses: the server listens on
    // every loopback address, so a request would have arrived.
    void inputRefusedBeforeSending()
    {
        QFETCH(QString, text);
        QFETCH(QString, token);
        QFETCH(QString, base);
        QFETCH(MobileVoiceServiceError::Code, code);
        TestHttpServer server;
        QVERIFY(server.listen(0, QHostAddress::AnyIPv4));
        server.setFallback([](const HttpRequest &, HttpResponder responder) {
            responder.respond(HttpResponse::json(speechBody(makeWav().toBase64())));
        });
        const QString asWritten = QStringLiteral("as written ");
        const QString written = base.startsWith(asWritten) ? base.mid(asWritten.size()).arg(server.port()) : QString();
        const QUrl url = !written.isEmpty() ? QUrl(written) : base.isEmpty() ? server.baseUrl() : QUrl(base.arg(server.port()));
        QVERIFY(written.isEmpty() || MobileVoiceService::isAllowedHubURL(url));
        const Outcome outcome = synthesize(service(), text, BrivelVoicePreset::xiaoxiao, {url, token, written});
        QCOMPARE(outcome.code, std::optional(code));
        QTest::qWait(20);
        QCOMPARE(server.requests().size(), 0);
    }

    void statusCodes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<MobileVoiceServiceError::Code>("code");
        QTest::newRow("204") << 204 << Code::invalidResponse;
        QTest::newRow("201") << 201 << Code::invalidResponse;
        QTest::newRow("302") << 302 << Code::invalidResponse;
        QTest::newRow("400") << 400 << Code::invalidResponse;
        QTest::newRow("404") << 404 << Code::invalidResponse;
        QTest::newRow("429") << 429 << Code::rateLimited;
        QTest::newRow("403") << 403 << Code::unauthorized;
        QTest::newRow("429") << 429 << Code::rateLimited;
        QTest::newRow("500") << 500 << Code::serverUnavailable;
        QTest::newRow("503") << 503 << Code::serverUnavailable;
        QTest::newRow("599") << 599 << Code::serverUnavailable;
        QTest::newRow("600") << 600 << Code::invalidResponse;
    }

    void statusCodes()
    {
        QFETCH(int, status);
        QFETCH(MobileVoiceServiceError::Code, code);
        // A valid speech body with a wrong status still fails.
        m_hub->failNextWithBody(HubDouble::Route::Speech, status, speechBody(makeWav().toBase64()));
        const Outcome outcome = synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config);
        QCOMPARE(outcome.code, std::optional(code));
    }

    void unknownTokenIsUnauthorized()
    {
        m_config.accessToken = QStringLiteral("not-a-token");
        const Outcome outcome = synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config);
        QCOMPARE(outcome.code, std::optional(Code::unauthorized));
    }

    // A redirect is not followed: the token goes nowhere else.
    void redirectIsNotFollowed()
    {
        TestHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.setFallback([](const HttpRequest &, HttpResponder responder) {
            responder.respond(HttpResponse::json(speechBody(makeWav().toBase64())));
        });
        TestHttpServer hub;
        QVERIFY(hub.listen());
        hub.route("POST", "/v1/speech", [&](const HttpRequest &) {
            return HttpResponse::text({}, 307).withHeader("Location", elsewhere.url("/v1/speech").toEncoded());
        });
        const Outcome outcome =
            synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, {hub.baseUrl(), "secret"});
        QCOMPARE(outcome.code, std::optional(Code::invalidResponse));
        QTest::qWait(20);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void answerBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<MobileVoiceServiceError::Code>("code");
        const QByteArray wav = makeWav(16000, 1, 16, 30).toBase64();
        QByteArray withBreak = wav;
        withBreak.insert(8, "\\n");
        QByteArray withSpace = wav;
        withSpace.insert(8, " ");
        const QByteArray twelve = QByteArray("RIFF\x01\x02\x03\x04WAVE", 12).toBase64();
        const QByteArray eleven = QByteArray("RIFF\x01\x02\x03\x04WAV", 11).toBase64();
        QTest::newRow("wav") << speechBody(wav) << true << Code::invalidResponse;
        QTest::newRow("format in capitals") << speechBody(wav, "WAV") << true << Code::invalidResponse;
        QTest::newRow("extra keys") << QByteArray("{\"format\":\"wav\",\"sampleRate\":16000,\"audioBase64\":\"" + wav + "\"}")
                                    << true << Code::invalidResponse;
        QTest::newRow("twelve-byte header") << speechBody(twelve) << true << Code::invalidResponse;
        QTest::newRow("not json") << QByteArray("<html>ok</html>") << false << Code::invalidResponse;
        QTest::newRow("empty") << QByteArray() << false << Code::invalidResponse;
        QTest::newRow("array") << QByteArray("[]") << false << Code::invalidResponse;
        QTest::newRow("no format") << QByteArray("{\"audioBase64\":\"" + wav + "\"}") << false << Code::invalidResponse;
        QTest::newRow("no audio") << QByteArray("{\"format\":\"wav\"}") << false << Code::invalidResponse;
        QTest::newRow("audio not text") << QByteArray("{\"audioBase64\":12,\"format\":\"wav\"}") << false
                                        << Code::invalidResponse;
        QTest::newRow("format null") << QByteArray("{\"audioBase64\":\"" + wav + "\",\"format\":null}") << false
                                     << Code::invalidResponse;
        QTest::newRow("mp3") << speechBody(wav, "mp3") << false << Code::invalidAudio;
        QTest::newRow("format with space") << speechBody(wav, "wav ") << false << Code::invalidAudio;
        QTest::newRow("line break in base64") << speechBody(withBreak) << false << Code::invalidAudio;
        QTest::newRow("space in base64") << speechBody(withSpace) << false << Code::invalidAudio;
        QTest::newRow("url-safe alphabet") << speechBody(QByteArray(wav).replace('+', '-').replace('/', '_') + "-_--")
                                           << false << Code::invalidAudio;
        QTest::newRow("missing padding") << speechBody(QByteArray("RIFF\x01\x02\x03\x04WAVE!", 13).toBase64().replace("=", ""))
                                         << false << Code::invalidAudio;
        QTest::newRow("padding inside") << speechBody("UklG=kYB") << false << Code::invalidAudio;
        QTest::newRow("eleven bytes") << speechBody(eleven) << false << Code::invalidAudio;
        QTest::newRow("not wav") << speechBody(QByteArray("ID3 mp3 bytes here").toBase64()) << false << Code::invalidAudio;
        QTest::newRow("empty audio") << speechBody("") << false << Code::invalidAudio;
    }

    void answerBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        QFETCH(MobileVoiceServiceError::Code, code);
        m_hub->failNextWithBody(HubDouble::Route::Speech, 200, body);
        const Outcome outcome = synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config);
        if (accepted) {
            QVERIFY(outcome.audio.has_value());
            QVERIFY(MobileVoiceService::isWAVAudio(*outcome.audio));
        } else {
            QCOMPARE(outcome.code, std::optional(code));
        }
    }

    void audioSizeCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly 32 MiB") << qint64(33'554'432) << true;
        QTest::newRow("one byte more") << qint64(33'554'433) << false;
    }

    void audioSizeCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        QByteArray audio = makeWav(16000, 1, 16, 10);
        audio.append(QByteArray(size - audio.size(), '\0'));
        m_hub->failNextWithBody(HubDouble::Route::Speech, 200, speechBody(audio.toBase64()));
        const Outcome outcome = synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config);
        if (accepted) {
            QVERIFY(outcome.audio.has_value());
            QCOMPARE(outcome.audio->size(), size);
        } else {
            QCOMPARE(outcome.code, std::optional(Code::invalidAudio));
        }
    }

    // A hub that sends far past any allowed answer is cut off at once (it
    // then stalls, so only the cut-off can end the call before its time-out).
    void endlessBodyIsCutOff_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<MobileVoiceServiceError::Code>("code");
        QTest::newRow("200") << 200 << Code::invalidAudio;
        // The status still decides when it is not a success.
        QTest::newRow("503") << 503 << Code::serverUnavailable;
        QTest::newRow("429") << 429 << Code::rateLimited;
    }

    void endlessBodyIsCutOff()
    {
        QFETCH(int, status);
        QFETCH(MobileVoiceServiceError::Code, code);
        TestHttpServer server;
        QVERIFY(server.listen());
        const QString file = QDir::temp().filePath(QStringLiteral("brivel-voice-endless.json"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("{\"format\":\"wav\",\"audioBase64\":\"");
            const QByteArray block(1024 * 1024, 'A');
            for (int i = 0; i < 60; ++i)
                out.write(block);
            out.write("\"}");
        }
        server.route("POST", "/v1/speech", [file, status](const HttpRequest &) {
            HttpResponse response;
            response.status = status;
            response.bodyFile = file;
            response.stallAfterBodyBytes = 55 * 1024 * 1024;
            return response;
        });
        MobileVoiceService patient = service();
        patient.timeout = std::chrono::seconds(60);
        const Outcome outcome =
            synthesize(patient, QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, {server.baseUrl(), "t"});
        QFile::remove(file);
        QCOMPARE(outcome.code, std::optional(code));
    }

    void transportFailures()
    {
        // A port nothing listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QUrl refused(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
        probe.close();
        const Outcome noConnection = synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao,
                                                {refused, m_config.accessToken});
        QVERIFY(noConnection.transport);
        QVERIFY(!noConnection.timedOut);

        m_hub->server().clearRequests();
        HttpResponse cut;
        cut.body = speechBody(makeWav().toBase64());
        cut.dropAfterBodyBytes = 10;
        m_hub->server().enqueue("POST", "/v1/speech", cut);
        const Outcome dropped = synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config);
        QVERIFY(dropped.transport);
        QVERIFY(!dropped.timedOut);
    }

    // The hub synthesised but closed the connection before answering: the
    // request is not sent again, and the caller sees a transport failure.
    void droppedAfterSynthesisingIsSentOnce()
    {
        m_hub->actThenDropNext(HubDouble::Route::Speech);
        const Outcome outcome = synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config);
        QVERIFY(outcome.transport);
        QVERIFY(!outcome.timedOut);
        QCOMPARE(m_hub->requestCount(HubDouble::Route::Speech), 1);
        QCOMPARE(m_hub->speechBodies().size(), 1);
    }

    // The time-out is told apart from every other failure.
    void silentHubTimesOut()
    {
        m_hub->neverAnswerNext(HubDouble::Route::Speech);
        MobileVoiceService quick = service();
        quick.timeout = std::chrono::milliseconds(200);
        const Outcome outcome = synthesize(quick, QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config);
        QVERIFY(outcome.transport);
        QVERIFY(outcome.timedOut);
        QVERIFY(!outcome.cancelled);
    }

    void cancellingAbortsTheRequest()
    {
        m_hub->neverAnswerNext(HubDouble::Route::Speech);
        CancelToken token;
        connect(m_hub, &HubDouble::requestArrived, this, [token](HubDouble::Route) { token.cancel(); });
        const Outcome outcome =
            synthesize(service(), QStringLiteral("你好"), BrivelVoicePreset::xiaoxiao, m_config, token);
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.transport);
        QTRY_COMPARE(m_hub->server().openConnections(), 0);
    }

    void errorMessages_data()
    {
        QTest::addColumn<MobileVoiceServiceError::Code>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("unavailable") << Code::unavailable << "Brivel 语音服务尚未连接，请先登录并连接账户中心。";
        QTest::newRow("invalidEndpoint") << Code::invalidEndpoint << "Brivel 语音服务地址无效。";
        QTest::newRow("unauthorized") << Code::unauthorized << "Brivel 登录已失效，请重新登录。";
        QTest::newRow("rateLimited") << Code::rateLimited << "语音请求过于频繁，请稍后再试。";
        QTest::newRow("serverUnavailable") << Code::serverUnavailable
                                           << "Brivel 语音服务暂时不可用，请确认电脑端语音模型已安装。";
        QTest::newRow("invalidResponse") << Code::invalidResponse << "Brivel 语音服务返回了无法识别的数据。";
        QTest::newRow("invalidAudio") << Code::invalidAudio << "Brivel 语音生成成功，但音频文件无效。";
    }

    void errorMessages()
    {
        QFETCH(MobileVoiceServiceError::Code, code);
        QFETCH(QString, message);
        QCOMPARE(MobileVoiceServiceError(code).localizedDescription(), message);
    }
};

QTEST_MAIN(TestVoiceService)
#include "tst_voiceservice.moc"
