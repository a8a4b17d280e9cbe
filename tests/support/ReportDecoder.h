#pragma once

#include "platform/Constants.h"
#include "platform/Utils.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

// Reads a signed query the way the publisher's services do: the "data" text
// split into its keys, and whether "sign" matches data + time + salt.
struct SignedQuery
{
    QString data;
    QString sign;
    QString time;
    QString g;

    static SignedQuery fromRawQuery(const QByteArray &rawQuery)
    {
        QUrl url;
        url.setQuery(QString::fromLatin1(rawQuery), QUrl::StrictMode);
        const QUrlQuery query(url);
        SignedQuery q;
        q.g = query.queryItemValue("g", QUrl::FullyDecoded);
        q.data = query.queryItemValue("data", QUrl::FullyDecoded);
        q.sign = query.queryItemValue("sign", QUrl::FullyDecoded);
        q.time = query.queryItemValue("time", QUrl::FullyDecoded);
        return q;
    }

    bool signatureValid() const
    {
        return Orvane::Utils::SignData(data, time.toUInt()) == sign.toLatin1();
    }

    // Keys are our own fixed names; only "error_content" and "error_url"
    // carry free text, which we read up to the next known key.
    QMap<QString, QString> fields() const
    {
        static const QStringList known = {"channel_id", "costTime", "cpu", "deviceTime", "error_content",
                                          "error_url", "game_version", "launcher_version", "pf_id", "step",
                                          "system", "system_version", "uuid"};
        QMap<QString, QString> result;
        int pos = 0;
        while (pos < data.size()) {
            const int eq = data.indexOf('=', pos);
            if (eq < 0)
                break;
            const QString key = data.mid(pos, eq - pos);
            int end = data.size();
            for (const QString &next : known) {
                const int at = data.indexOf("&" + next + "=", eq + 1);
                if (at >= 0 && at < end && next > key)
                    end = at;
            }
            result.insert(key, data.mid(eq + 1, end - eq - 1));
            pos = end + 1;
        }
        return result;
    }
};
